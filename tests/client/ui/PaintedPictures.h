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

// Peak signal-to-noise ratio in dB over the RGB channels of `painted` against `expected`, over
// the size of `expected`.
inline double psnr(const QImage& painted, const QImage& expected) {
    const QImage image = painted.convertToFormat(QImage::Format_RGB32);
    const QImage want = expected.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int y = 0; y < want.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        const auto* wanted = reinterpret_cast<const std::uint32_t*>(want.constScanLine(y));
        for (int x = 0; x < want.width(); ++x) {
            for (int shift : {0, 8, 16}) {
                const double d =
                    static_cast<double>((row[x] >> shift) & 0xFF) - static_cast<double>((wanted[x] >> shift) & 0xFF);
                squares += d * d;
            }
        }
    }
    const double meanSquare = squares / (3.0 * want.width() * want.height());
    if (meanSquare == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / meanSquare);
}

// The same against a test picture of `width` x `height`.
inline double psnr(const QImage& painted, const std::vector<std::uint32_t>& picture, int width, int height) {
    return psnr(painted, QImage(reinterpret_cast<const uchar*>(picture.data()), width, height, QImage::Format_RGB32));
}

// What the X server shows under `widget`: the window's own pixels there, as the user sees them.
inline QImage shownOnScreen(const QWidget& widget) {
    const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
    return widget.screen()
        ->grabWindow(widget.window()->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage();
}

}  // namespace orvanta::testing
