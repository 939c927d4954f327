// How close a painted picture came to a test picture, and what the X server shows under a widget.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/TestPictures.h"

namespace orvanta::testing {

// Peak signal-to-noise ratio in dB over the RGB channels of `painted` against `picture`, both
// `width` x `height`.
inline double psnr(const QImage& painted, const std::vector<std::uint32_t>& picture, int width, int height) {
    const QImage image = painted.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = row[x], b = picture[static_cast<std::size_t>(y) * width + x];
            for (int shift : {0, 8, 16}) {
                const double d = static_cast<double>((a >> shift) & 0xFF) - static_cast<double>((b >> shift) & 0xFF);
                squares += d * d;
            }
        }
    }
    const double meanSquare = squares / (3.0 * width * height);
    if (meanSquare == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / meanSquare);
}

// What the X server shows under `widget`: the window's own pixels there, as the user sees them.
inline QImage shownOnScreen(const QWidget& widget) {
    const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
    return widget.screen()
        ->grabWindow(widget.window()->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage();
}

}  // namespace orvanta::testing
