#include "base/Geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvanta::base {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Displays and windows touch edge to edge: a point on a shared edge belongs to exactly one of them,
// the one it starts.
TEST(RectTest, HoldsItsNearEdgesAndLeavesTheFarOnesToTheNeighbour) {
    const base::Rect left{0, 0, 1920, 1080};
    const base::Rect right{1920, 0, 1280, 800};
    struct Case {
        double x, y;
        bool inLeft, inRight;
    };
    for (const auto& c : {Case{0, 0, true, false}, Case{1919.5, 1079.5, true, false}, Case{1920, 0, false, true},
                          Case{3199.9, 799, false, true}, Case{3200, 0, false, false}, Case{100, 1080, false, false},
                          Case{-0.1, 10, false, false}, Case{kNaN, 10, false, false}}) {
        EXPECT_EQ(left.contains(c.x, c.y), c.inLeft) << c.x << "," << c.y;
        EXPECT_EQ(right.contains(c.x, c.y), c.inRight) << c.x << "," << c.y;
    }
    EXPECT_FALSE((base::Rect{5, 5, 0, 10}.contains(5, 6))) << "an empty rectangle holds nothing";
}

TEST(RectTest, CommonPartIsEmptyAtTheOriginWhenTheyOnlyTouchOrMiss) {
    struct Case {
        const char* name;
        base::Rect a, b, common;
    };
    const Case cases[] = {
        {"overlap", {0, 0, 100, 100}, {50, 25, 100, 100}, {50, 25, 50, 75}},
        {"inside", {0, 0, 100, 100}, {10, 10, 20, 30}, {10, 10, 20, 30}},
        {"negative origin", {-1920, 0, 1920, 1080}, {-100, -50, 200, 100}, {-100, 0, 100, 50}},
        {"touching", {0, 0, 100, 100}, {100, 0, 100, 100}, {}},
        {"apart", {0, 0, 100, 100}, {300, 300, 10, 10}, {}},
        {"empty", {0, 0, 100, 100}, {10, 10, 0, 50}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersection(c.b), c.common) << c.name;
        EXPECT_EQ(c.b.intersection(c.a), c.common) << c.name << ", the other way";
    }
}

// A size read from a broken file or a vanished window (zero, negative, not a number) holds nothing.
TEST(RectTest, IsEmptyUnlessBothSidesArePositive) {
    for (const auto& r : {base::Rect{}, base::Rect{0, 0, 10, 0}, base::Rect{0, 0, -10, 10}, base::Rect{0, 0, kNaN, 10},
                          base::Rect{0, 0, 10, kNaN}}) {
        EXPECT_TRUE(r.isEmpty()) << r.width << "x" << r.height;
    }
    EXPECT_FALSE((base::Rect{-5, -5, 0.5, 0.5}.isEmpty()));
}

}  // namespace
}  // namespace orvanta::base
