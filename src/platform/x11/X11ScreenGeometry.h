// Where a screen stream's target lies: the RandR monitors a display stands for and a window's area
// in root coordinates, as the screen source and its streams read them. Private to this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ScreenSource.h"
#include "platform/x11/XConnection.h"

namespace orvanta::platform::x11 {

struct ScreenMonitor {
    std::uint32_t id = 0;  // the monitor's name atom: stable while the monitor exists
    base::Rect rect;
    bool primary = false;
    bool ownVirtual = false;
};

// The screen's RandR monitors; the whole screen as one display when RandR has none. The marks of
// our own virtual displays cost round trips of their own and are read only `withMarks`.
std::vector<ScreenMonitor> screenMonitors(XConnection& x, bool withMarks);

// A window's area in root coordinates, or nothing when it is gone.
std::optional<base::Rect> windowArea(XConnection& x, xcb_window_t window);

// The root window's whole area.
base::Rect rootArea(const XConnection& x);

}  // namespace orvanta::platform::x11
