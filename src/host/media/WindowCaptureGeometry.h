// Where a captured window sits in the output picture: which part of the screen the picture stands
// for, which part of the window is shown, and where it is drawn.
#pragma once

#include <cstdint>

#include "platform/ScreenSource.h"

namespace orvanta::host {

struct WindowCaptureGeometry {
    base::Rect windowFrame;      // global screen points
    base::Rect canvasRect;       // the screen area, centred on the window, the whole picture stands for
    base::Rect sourceRect;       // canvas ∩ window, screen points
    base::Rect destinationRect;  // where sourceRect is drawn, output pixels

    // At `scale` 1 the window's width fills the picture's width: a window of another shape shows its
    // centred part, or is between black bars above and below; above 1 a centred part of it is
    // enlarged, below 1 it is smaller on black. The scale is clamped to 0.1...2, and a non-finite
    // scale counts as 1.
    static WindowCaptureGeometry make(const base::Rect& windowFrame, std::int64_t outputWidth,
                                      std::int64_t outputHeight, double scale);

    bool operator==(const WindowCaptureGeometry&) const = default;
};

}  // namespace orvanta::host
