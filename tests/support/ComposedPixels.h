// A composed picture's pixels as 0xRRGGBB values, row by row, for comparing with what was drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/x11/X11Compositor.h"

namespace orvanta::testing {

inline std::vector<std::uint32_t> pixelsOf(const platform::x11::ComposedImage& image) {
    std::vector<std::uint32_t> result;
    for (int y = 0; y < image.height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(image.pixels + static_cast<std::ptrdiff_t>(y) * image.stride);
        for (int x = 0; x < image.width; ++x) result.push_back(row[x] & 0xFFFFFF);
    }
    return result;
}

}  // namespace orvanta::testing
