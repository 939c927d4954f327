// The one rectangle every part speaks: an origin and a size in global coordinates, origin at the
// top left, y growing downwards. Points for screens and windows, or fractions of a picture where a
// caller says so. Other units (X's integer pixels, the toolkit's rectangles, the wire's fields)
// are converted where they are read.
#pragma once

namespace orvanta::base {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // A side that is not positive (or not a number) holds nothing.
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    // Half-open: the far edges belong to the neighbour, so a point lies in one of two touching areas.
    bool contains(double px, double py) const { return px >= x && px < maxX() && py >= y && py < maxY(); }
    // The common part, or the empty rectangle at the origin when there is none.
    Rect intersection(const Rect& other) const {
        const double left = x > other.x ? x : other.x;
        const double top = y > other.y ? y : other.y;
        const double right = maxX() < other.maxX() ? maxX() : other.maxX();
        const double bottom = maxY() < other.maxY() ? maxY() : other.maxY();
        if (!(right > left) || !(bottom > top)) return {};
        return {left, top, right - left, bottom - top};
    }

    bool operator==(const Rect&) const = default;
};

}  // namespace orvanta::base
