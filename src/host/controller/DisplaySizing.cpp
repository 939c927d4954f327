#include "host/controller/DisplaySizing.h"

#include <algorithm>
#include <cmath>

#include "host/media/CaptureSizing.h"

namespace orvanta::host {

namespace {

constexpr std::int64_t kMaxViewportSide = 32'768;
// The high-resolution display: long side and the limits of its doubled size.
constexpr double kHighResLongSide = 2400;
constexpr double kHighResMaxWidth = 2560;
constexpr std::int64_t kHighResDoubledMaxWidth = 4096;
constexpr std::int64_t kHighResDoubledMaxHeight = 2560;
constexpr double kHiDPIScale = 2.0;

std::int64_t evenAtLeastTwo(double value) {
    auto side = static_cast<std::int64_t>(std::round(value));
    side -= side % 2;
    return std::max<std::int64_t>(side, 2);
}

std::optional<DisplaySize> highResSize(const DisplaySizingBasis& basis) {
    const base::Rect& bounds = basis.captureBounds;
    if (!(bounds.width > 0) || !(bounds.height > 0)) return std::nullopt;
    const double aspect = bounds.width / bounds.height;
    const double longSide = std::min(kHighResLongSide * aspect, kHighResMaxWidth);
    const PixelSize single{evenAtLeastTwo(longSide), evenAtLeastTwo(longSide / aspect)};
    const PixelSize doubled{2 * single.width, 2 * single.height};
    const bool doubledFits = doubled.width <= kHighResDoubledMaxWidth && doubled.height <= kHighResDoubledMaxHeight &&
                             macroblockCount({doubled.width, doubled.height}) <= kMaxMacroblocks;
    const PixelSize chosen = doubledFits ? doubled : single;
    if (basis.minimum)
        return VirtualDisplay::aspectDisplaySize(chosen.width, chosen.height, kHiDPIScale, basis.minimum);
    return DisplaySize{chosen, doubledFits, chosen, std::nullopt};
}

}  // namespace

std::optional<FitViewport> usableViewport(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > kMaxViewportSide || height > kMaxViewportSide) return std::nullopt;
    return FitViewport{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<DisplaySize> virtualDisplaySize(VirtualDisplayPurpose purpose, FitViewport viewport,
                                              const DisplaySizingBasis& basis) {
    const auto& minimum = basis.minimum;
    switch (purpose) {
        case VirtualDisplayPurpose::highRes:
            return highResSize(basis);
        case VirtualDisplayPurpose::windowFit: {
            const auto pixels = VirtualDisplay::pixelSize(viewport.width, viewport.height, basis.capturePixels);
            if (!pixels) return std::nullopt;
            if (minimum) return VirtualDisplay::aspectDisplaySize(pixels->width, pixels->height, kHiDPIScale, minimum);
            return DisplaySize{*pixels, true, *pixels, std::nullopt};
        }
        case VirtualDisplayPurpose::aspectFit: {
            const std::int64_t width = viewport.width >= 1 ? viewport.width : (minimum ? minimum->width : 0);
            const std::int64_t height = viewport.height >= 1 ? viewport.height : (minimum ? minimum->height : 0);
            return VirtualDisplay::aspectDisplaySize(width, height, basis.aspectScale, minimum);
        }
    }
    return std::nullopt;
}

std::optional<std::string> backingAdjustment(const DisplaySize& size, double aspectScale) {
    if (!size.outputPixels) return std::nullopt;
    const PixelSize& output = *size.outputPixels;
    const double requested = 2.0 * static_cast<double>(std::max(output.width, output.height)) / aspectScale;
    const std::int64_t pixelLong = std::max(size.pixels.width, size.pixels.height);
    if (pixelLong >= 2 * static_cast<std::int64_t>(std::round(requested / 2))) return std::nullopt;
    return "display aspect fit: backing adjusted for pixel/encoder limit, scale " + formatNumber(aspectScale) +
           ", requested long edge " + std::to_string(static_cast<std::int64_t>(std::round(requested))) + "px -> " +
           std::to_string(pixelLong) + "px, limit " + size.descriptorPixels.text() + "px, stream " + output.text() +
           "px";
}

bool highResServes(DeviceKind kind, bool phoneIdiom) {
    return kind != DeviceKind::iPhone && !(kind == DeviceKind::android && phoneIdiom);
}

}  // namespace orvanta::host
