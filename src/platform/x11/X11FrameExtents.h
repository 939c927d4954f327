// The frame a window manager puts around a window, asked before the window is first shown: the
// EWMH request lets a program size a new window so that it fits the screen with its frame.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/x11/XConnection.h"

namespace orvanta::platform::x11 {

struct FrameExtents {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};

// The window's frame as its window manager says it will be (or is); nothing when no window manager
// answers the request within `wait`.
std::optional<FrameExtents> requestFrameExtents(XConnection& x, xcb_window_t window, std::chrono::milliseconds wait);

}  // namespace orvanta::platform::x11
