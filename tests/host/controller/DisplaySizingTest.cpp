#include "host/controller/DisplaySizing.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvanta::testing {
namespace {

using host::DisplaySize;
using host::FitViewport;
using host::PixelSize;

TEST(DisplaySizingTest, AViewportIsOneTo32768PixelsASideAndNeverWraps) {
    struct Case {
        std::int64_t width, height;
        std::optional<FitViewport> expected;
    };
    const Case cases[] = {
        {1, 1, FitViewport{1, 1}},
        {32768, 32768, FitViewport{32768, 32768}},
        {0, 800, std::nullopt},
        {800, -1, std::nullopt},
        {32769, 800, std::nullopt},
        {(std::int64_t{1} << 32) + 800, 600, std::nullopt},  // 800 once narrowed
        {std::numeric_limits<std::int64_t>::min(), 600, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::usableViewport(c.width, c.height), c.expected) << c.width << "x" << c.height;
    }
}

TEST(DisplaySizingTest, ABackingHeldBackByTheLimitsIsToldOnce) {
    const DisplaySize heldBack{{2254, 1268}, true, {3840, 2160}, PixelSize{1920, 1080}};
    EXPECT_EQ(host::backingAdjustment(heldBack, 1.0),
              "display aspect fit: backing adjusted for pixel/encoder limit, scale 1.0, requested long edge 3840px "
              "-> 2254px, limit 3840x2160px, stream 1920x1080px");
    const DisplaySize asAsked{{1920, 1080}, true, {3840, 2160}, PixelSize{1920, 1080}};
    EXPECT_EQ(host::backingAdjustment(asAsked, 2.0), std::nullopt);
    const DisplaySize noStream{{3000, 2400}, true, {3000, 2400}, std::nullopt};
    EXPECT_EQ(host::backingAdjustment(noStream, 1.0), std::nullopt);
}

TEST(DisplaySizingTest, NothingToSizeFromMakesNoDisplay) {
    const host::DisplaySizingBasis noCapture{};
    EXPECT_EQ(host::virtualDisplaySize(host::VirtualDisplayPurpose::highRes, {1920, 1080}, noCapture), std::nullopt);
    EXPECT_EQ(host::virtualDisplaySize(host::VirtualDisplayPurpose::aspectFit, {0, 0}, noCapture), std::nullopt);
    const host::DisplaySizingBasis capture{{1920, 1080}, {0, 0, 1920, 1080}, std::nullopt, 1.0};
    EXPECT_EQ(host::virtualDisplaySize(host::VirtualDisplayPurpose::windowFit, {0, 0}, capture), std::nullopt);
}

}  // namespace
}  // namespace orvanta::testing
