// Where top-level windows show and how to move them so that they are seen there: the virtual
// display and the display configuration carry windows with the displays they move. Private to
// this folder.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/DisplayConfiguration.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XRect.h"

namespace orvanta::platform::x11 {

// A top-level window as it shows: a managed client with its frame around it, else a window of its own.
struct ShownWindow {
    xcb_window_t window = XCB_WINDOW_NONE;
    bool managed = false;
    XRect frame;
};
std::vector<ShownWindow> shownWindows(XConnection& x);

struct Placement {
    ShownWindow shown;
    std::int32_t x = 0;
    std::int32_t y = 0;
};
// Moves the windows and sees them there before returning (bounded).
void placeWindows(XConnection& x, std::vector<Placement> placements);

// Whether the frame's middle lies in the area: the display a window belongs to.
bool holdsMiddle(const XRect& area, const XRect& frame);

// A display's windows go where the display goes, keeping their place on it, as windows do where
// moving a display moves its contents. Taken before the move, placed after it.
struct CarriedWindow {
    ShownWindow shown;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};
std::vector<CarriedWindow> windowsToCarry(XConnection& x, const std::vector<std::pair<XRect, DisplayPlacement>>& moves);

}  // namespace orvanta::platform::x11
