// How big things are for window fit and display aspect fit: the viewports a device may ask for,
// the virtual display made for each purpose, and which purpose a window fit asks for. Pure rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/controller/HostFitState.h"
#include "host/media/VirtualDisplay.h"
#include "host/transport/HostSettingsModel.h"
#include "platform/WindowSystem.h"

namespace orvanta::host {

// A viewport of 1 to 32768 pixels a side; anything else is no viewport. The wire carries 64-bit
// numbers, which would wrap when narrowed.
std::optional<FitViewport> usableViewport(std::int64_t width, std::int64_t height);

// What a virtual display is sized from besides the viewport.
struct DisplaySizingBasis {
    PixelSize capturePixels;           // the physical capture display's mode
    base::Rect captureBounds;          // and where it lies
    std::optional<PixelSize> minimum;  // the device's own screen, when it told us
    double aspectScale = 1.0;          // display aspect fit's scale
};

// The virtual display for `purpose`: high resolution follows the capture display's shape, window
// fit the viewport at the capture display's pixels, display aspect fit the viewport at the scale.
// None when there is nothing to size it from.
std::optional<DisplaySize> virtualDisplaySize(VirtualDisplayPurpose purpose, FitViewport viewport,
                                              const DisplaySizingBasis& basis);

// The log line when the pixel or encoder limit made the display's backing smaller than the scale
// asked for; none when it did not.
std::optional<std::string> backingAdjustment(const DisplaySize& size, double aspectScale);

// High resolution serves tablets and desktops; a phone's screen gains nothing from it.
bool highResServes(DeviceKind kind, bool phoneIdiom);

}  // namespace orvanta::host
