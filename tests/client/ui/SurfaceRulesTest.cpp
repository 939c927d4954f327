#include "client/ui/SurfaceRules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvanta::client {
namespace {

TEST(SurfaceRulesTest, VideoRectFitsOrFillsTheView) {
    const struct {
        const char* name;
        base::Rect bounds;
        StreamSize stream;
        bool immersive;
        base::Rect expected;
    } cases[] = {
        {"wider view: bars left and right", {0, 0, 1000, 400}, {1600, 800}, false, {100, 0, 800, 400}},
        {"taller view: bars above and below", {0, 0, 800, 800}, {1600, 800}, false, {0, 200, 800, 400}},
        {"immersive overflows left and right", {0, 0, 800, 800}, {1600, 800}, true, {-400, 0, 1600, 800}},
        {"zero stream counts as 16 x 9", {0, 0, 1600, 1600}, {0, 0}, false, {0, 350, 1600, 900}},
        {"empty bounds", {0, 0, 0, 500}, {1600, 800}, false, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(videoRect(c.bounds, c.stream, c.immersive), c.expected) << c.name;
}

// Device pixels of a 1920 x 1080 view unless a case says otherwise; the targets are the video
// rectangles the surface gives these pictures.
TEST(SurfaceRulesTest, ConvertsOnlyThePartOfThePictureTheViewShows) {
    const QSize view(1920, 1080);
    const struct {
        const char* name;
        QSize picture;
        QRect target;
        QSize view;
        std::optional<VisiblePart> expected;
    } cases[] = {
        // 52.5 ... 997.5 shown: the first row rounds to an even one.
        {"16:10 filling the view",
         {1680, 1050},
         {0, -60, 1920, 1200},
         view,
         VisiblePart{{0, 52, 1680, 946}, {0, 0, 1920, 1080}}},
        {"4:3 filling the view",
         {1440, 1080},
         {0, -180, 1920, 1440},
         view,
         VisiblePart{{0, 136, 1440, 809}, {0, 0, 1920, 1080}}},
        {"21:9 filling the view",
         {2560, 1080},
         {-320, 0, 2560, 1080},
         view,
         VisiblePart{{320, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
        {"smaller, scaled up",
         {1280, 720},
         {0, 0, 1920, 1080},
         view,
         VisiblePart{{0, 0, 1280, 720}, {0, 0, 1920, 1080}}},
        {"fitted with bars",
         {1680, 1050},
         {96, 0, 1728, 1080},
         view,
         VisiblePart{{0, 0, 1680, 1050}, {96, 0, 1728, 1080}}},
        {"odd sides, whole", {15, 9}, {0, 0, 30, 18}, {30, 18}, VisiblePart{{0, 0, 15, 9}, {0, 0, 30, 18}}},
        {"one sample seen", {16, 9}, {-150, 0, 160, 90}, {10, 90}, VisiblePart{{14, 0, 2, 9}, {0, 0, 10, 90}}},
        {"beside the view", {1680, 1050}, {1920, 0, 1728, 1080}, view, std::nullopt},
        {"empty view", {1680, 1050}, {0, -60, 1920, 1200}, {0, 0}, std::nullopt},
        {"empty picture", {0, 0}, {0, 0, 1920, 1080}, view, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(visiblePart(c.picture, c.target, c.view), c.expected) << c.name;
}

TEST(SurfaceRulesTest, NormalisesIntoTheVisibleVideo) {
    const base::Rect bounds{0, 0, 1000, 400};
    const base::Rect fit{100, 0, 800, 400};
    EXPECT_EQ(normalized(500, 100, bounds, fit, false), (NormalizedPoint{0.5, 0.25}));
    EXPECT_EQ(normalized(50, 100, bounds, fit, false), std::nullopt) << "a letterbox bar";
    EXPECT_EQ(normalized(50, 100, bounds, fit, true), (NormalizedPoint{0, 0.25})) << "a drag leaving the video";
    EXPECT_EQ(normalized(950, 500, bounds, fit, true), (NormalizedPoint{1, 1}));
    EXPECT_EQ(normalized(5, 5, bounds, {}, true), std::nullopt);

    // Immersive: the view's left edge lies inside the picture.
    const base::Rect fill = videoRect({0, 0, 800, 800}, {1600, 800}, true);
    const auto edge = normalized(0, 400, {0, 0, 800, 800}, fill, false);
    ASSERT_TRUE(edge);
    EXPECT_DOUBLE_EQ(edge->x, 0.25);
}

TEST(SurfaceRulesTest, WheelTurnsBecomeLinesOfSixteen) {
    const struct {
        int x, y;
        std::optional<ScrollAmount> expected;
    } cases[] = {
        {0, 120, ScrollAmount{0, 16}},    // one notch away from the user: up, as the host's button 4
        {0, -120, ScrollAmount{0, -16}},  // towards the user
        {120, 0, ScrollAmount{16, 0}},    // left, as the host's button 6
        {0, 60, ScrollAmount{0, 8}},      // half a notch from a smooth wheel
        {0, 120 * 40, ScrollAmount{0, 500}}, {-120 * 40, 0, ScrollAmount{-500, 0}}, {0, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wheelScroll(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(SurfaceRulesTest, CursorScaleStepsOfAQuarter) {
    const std::pair<double, double> cases[] = {{0.3, 0.5},    {0.5, 0.5}, {1.1, 1.0},      {1.9, 2.0}, {3, 2.0},
                                               {1.125, 1.25}, {NAN, 1.0}, {INFINITY, 1.0}, {-2, 0.5}};
    for (const auto& [scale, expected] : cases) EXPECT_EQ(quantizedCursorScale(scale), expected) << scale;
}

TEST(SurfaceRulesTest, CountsClicksOfOneButtonCloseInTimeAndPlace) {
    ClickCounter counter;
    const auto press = [&](Qt::MouseButton button, double x, std::uint64_t at) {
        return counter.press(button, x, 10, at, 400, 5);
    };
    EXPECT_EQ(press(Qt::LeftButton, 10, 1000), 1);
    EXPECT_EQ(press(Qt::LeftButton, 12, 1300), 2);
    EXPECT_EQ(press(Qt::LeftButton, 12, 1600), 3) << "a third click continues the count";
    EXPECT_EQ(press(Qt::LeftButton, 12, 2100), 1) << "too late";
    EXPECT_EQ(press(Qt::LeftButton, 30, 2200), 1) << "too far";
    EXPECT_EQ(press(Qt::RightButton, 30, 2300), 1) << "another button";
    EXPECT_EQ(press(Qt::LeftButton, 30, 2400), 1);
}

TEST(SurfaceRulesTest, LocalShortcutsMatchTheirModifiersExactly) {
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, super = Qt::MetaModifier, shift = Qt::ShiftModifier;
    const struct {
        Qt::KeyboardModifiers modifiers;
        int key;
        bool immersive;
        LocalShortcut expected;
    } cases[] = {
        {ctrl | super, Qt::Key_F, false, LocalShortcut::toggleFullScreen},
        {ctrl | super | shift, Qt::Key_F, false, LocalShortcut::none},
        {ctrl, Qt::Key_F, false, LocalShortcut::none},
        {Qt::NoModifier, Qt::Key_Escape, true, LocalShortcut::toggleFullScreen},
        {Qt::NoModifier, Qt::Key_Escape, false, LocalShortcut::none},
        {shift, Qt::Key_Escape, true, LocalShortcut::none},
        {ctrl, Qt::Key_Comma, false, LocalShortcut::openSettings},
        {ctrl | Qt::KeypadModifier, Qt::Key_Comma, false, LocalShortcut::openSettings},
        {ctrl | Qt::AltModifier, Qt::Key_Comma, false, LocalShortcut::none},
        {super | shift, Qt::Key_N, false, LocalShortcut::focusNavigation},
        {ctrl | shift, Qt::Key_N, false, LocalShortcut::none},
        {super, Qt::Key_N, false, LocalShortcut::none},
        {ctrl, Qt::Key_Q, false, LocalShortcut::none},
        {ctrl, Qt::Key_W, false, LocalShortcut::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localShortcut(c.modifiers, c.key, c.immersive), c.expected)
            << c.modifiers.toInt() << " " << c.key << " " << c.immersive;
    }
    EXPECT_TRUE(actsOnRepeat(LocalShortcut::openSettings));
    EXPECT_FALSE(actsOnRepeat(LocalShortcut::toggleFullScreen));
    EXPECT_FALSE(actsOnRepeat(LocalShortcut::focusNavigation));
}

}  // namespace
}  // namespace orvanta::client
