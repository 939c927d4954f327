// An area in the X server's own units, whole pixels, as RandR, window geometry and pictures give
// it; sizes are wide enough that an origin plus a size never overflows. The platform interfaces
// speak base::Rect: this folder converts where an area comes in or goes out. Private to this folder.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/Geometry.h"

namespace orvanta::platform::x11 {

struct XRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    // To the nearest pixel: an area that came from the server goes back to it unchanged.
    static XRect from(const base::Rect& r) {
        return {static_cast<std::int32_t>(std::lround(r.x)), static_cast<std::int32_t>(std::lround(r.y)),
                std::llround(r.width), std::llround(r.height)};
    }
    base::Rect toRect() const {
        return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                static_cast<double>(height)};
    }

    bool operator==(const XRect&) const = default;
};

}  // namespace orvanta::platform::x11
