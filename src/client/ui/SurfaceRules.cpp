#include "client/ui/SurfaceRules.h"

#include <algorithm>
#include <cmath>

namespace orvanta::client {

namespace {

constexpr double kLinePoints = 16;
constexpr double kAngleDeltaPerLine = 120;
constexpr double kMaxScroll = 500;

// The samples [first, end) of a side `samples` long shown on the view's pixels [from, to), when the
// side spans `length` pixels from `origin`.
std::pair<int, int> shownSamples(int samples, int origin, int length, int from, int to) {
    const double perPixel = static_cast<double>(samples) / length;
    const int first = 2 * static_cast<int>(std::lround((from - origin) * perPixel / 2));
    const int start = std::clamp(first, 0, (samples - 1) / 2 * 2);
    const int end = std::clamp(static_cast<int>(std::lround((to - origin) * perPixel)), start + 1, samples);
    return {start, end};
}

}  // namespace

std::optional<VisiblePart> visiblePart(QSize picture, const QRect& target, QSize view) {
    const QRect placed = target.intersected(QRect(QPoint(0, 0), view));
    if (picture.isEmpty() || placed.isEmpty()) return std::nullopt;
    const auto [left, right] =
        shownSamples(picture.width(), target.x(), target.width(), placed.x(), placed.x() + placed.width());
    const auto [top, bottom] =
        shownSamples(picture.height(), target.y(), target.height(), placed.y(), placed.y() + placed.height());
    return VisiblePart{QRect(left, top, right - left, bottom - top), placed};
}

base::Rect videoRect(const base::Rect& bounds, StreamSize stream, bool immersive) {
    if (bounds.isEmpty()) return {};
    if (!(stream.width > 0) || !(stream.height > 0)) stream = {16, 9};
    const double fitX = bounds.width / stream.width, fitY = bounds.height / stream.height;
    const double scale = immersive ? std::max(fitX, fitY) : std::min(fitX, fitY);
    const double width = stream.width * scale, height = stream.height * scale;
    return {bounds.x + (bounds.width - width) / 2, bounds.y + (bounds.height - height) / 2, width, height};
}

std::optional<NormalizedPoint> normalized(double x, double y, const base::Rect& bounds, const base::Rect& video,
                                          bool clamp) {
    const base::Rect visible = video.intersection(bounds);
    if (visible.isEmpty() || video.isEmpty()) return std::nullopt;
    const double clampedX = std::clamp(x, visible.x, visible.maxX());
    const double clampedY = std::clamp(y, visible.y, visible.maxY());
    if (!clamp && (clampedX != x || clampedY != y)) return std::nullopt;
    return NormalizedPoint{(clampedX - video.x) / video.width, (clampedY - video.y) / video.height};
}

std::optional<ScrollAmount> wheelScroll(int angleDeltaX, int angleDeltaY) {
    if (angleDeltaX == 0 && angleDeltaY == 0) return std::nullopt;
    const auto lines = [](int angle) {
        return std::clamp(angle / kAngleDeltaPerLine * kLinePoints, -kMaxScroll, kMaxScroll);
    };
    return ScrollAmount{lines(angleDeltaX), lines(angleDeltaY)};
}

std::optional<ScrollAmount> preciseScroll(double dx, double dy, double videoWidth, double streamWidth) {
    if (dx == 0 && dy == 0) return std::nullopt;
    const double pixelsPerPoint = videoWidth > 0 && streamWidth > 0 ? streamWidth / videoWidth : 1;
    const auto pixels = [pixelsPerPoint](double points) {
        return std::clamp(points * pixelsPerPoint, -kMaxScroll, kMaxScroll);
    };
    return ScrollAmount{pixels(dx), pixels(dy)};
}

double quantizedCursorScale(double scale) {
    if (!std::isfinite(scale)) return 1.0;
    if (scale <= 0.5) return 0.5;
    return std::round(std::min(scale, 2.0) * 4) / 4;
}

int ClickCounter::press(Qt::MouseButton button, double x, double y, std::uint64_t timestampMillis, int intervalMillis,
                        int maxDistance) {
    const bool continues = count_ > 0 && button == button_ && timestampMillis >= at_ &&
                           timestampMillis - at_ <= static_cast<std::uint64_t>(std::max(intervalMillis, 0)) &&
                           std::abs(x - x_) <= maxDistance && std::abs(y - y_) <= maxDistance;
    count_ = continues ? count_ + 1 : 1;
    button_ = button;
    x_ = x;
    y_ = y;
    at_ = timestampMillis;
    return count_;
}

LocalShortcut localShortcut(Qt::KeyboardModifiers modifiers, int key, bool immersive) {
    const Qt::KeyboardModifiers chord =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (chord == (Qt::ControlModifier | Qt::MetaModifier) && key == Qt::Key_F) return LocalShortcut::toggleFullScreen;
    if (chord == Qt::NoModifier && key == Qt::Key_Escape && immersive) return LocalShortcut::toggleFullScreen;
    if (chord == Qt::ControlModifier && key == Qt::Key_Comma) return LocalShortcut::openSettings;
    if (chord == (Qt::MetaModifier | Qt::ShiftModifier) && key == Qt::Key_N) return LocalShortcut::focusNavigation;
    return LocalShortcut::none;
}

}  // namespace orvanta::client
