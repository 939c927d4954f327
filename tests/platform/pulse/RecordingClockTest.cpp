#include "platform/pulse/RecordingClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvanta::platform::pulse {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kBuffer = 480;  // 10 ms
constexpr double kBufferSeconds = 0.01;
constexpr double kStart = 100.0;

// Stamps `count` buffers recorded back to back from `start` on virtual time, whose readings are
// the true time plus `error(i)`; the stamps.
template <class Error>
std::vector<double> stampBuffers(RecordingClock& clock, int count, double start, Error error) {
    std::vector<double> stamps;
    for (int i = 0; i < count; ++i) stamps.push_back(clock.stamp(kBuffer, start + i * kBufferSeconds + error(i)));
    return stamps;
}

void expectCounted(const std::vector<double>& stamps, double anchor) {
    for (std::size_t i = 0; i < stamps.size(); ++i)
        ASSERT_DOUBLE_EQ(stamps[i], anchor + static_cast<double>(i * kBuffer) / kRate) << "buffer " << i;
}

TEST(RecordingClockTest, CountsSamplesFromTheFirstReadingWhateverLaterReadingsSay) {
    struct Case {
        const char* name;
        double (*error)(int);
    };
    const Case cases[] = {
        {"steady", [](int) { return 0.0; }},
        {"half a sample either way", [](int i) { return (i % 2 ? 1.0 : -1.0) * 0.6 / kRate; }},
        {"a loaded machine's 8 ms", [](int i) { return (i % 7) * 0.0013; }},
        {"one reading 50 ms late", [](int i) { return i == 20 ? 0.05 : 0.0; }},
        // A stream starting on an output that rewinds: the monitor's reported delay drops at once.
        {"53 ms later from 1.2 s on", [](int i) { return i >= 120 ? 0.053 : 0.0; }},
        // Latency settling in steps during the first two seconds.
        {"60 to 135 ms later in steps",
         [](int i) {
             static constexpr double kSteps[] = {0.0, 0.06, 0.09, 0.135};
             return kSteps[std::min(i / 50, 3)];
         }},
        {"40 ms earlier from 0.5 s on", [](int i) { return i >= 50 ? -0.04 : 0.0; }},
        {"a first reading 16 ms early", [](int i) { return i == 0 ? -0.016 : 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClock clock(kRate);
        expectCounted(stampBuffers(clock, 300, kStart, c.error), kStart + c.error(0));
    }
}

TEST(RecordingClockTest, AHoleKeepsTheCountAndOnlyALossAnchorsAgain) {
    RecordingClock clock(kRate);
    EXPECT_FALSE(clock.anchored());
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart), kStart);
    EXPECT_TRUE(clock.anchored());
    clock.skip(4800);
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart + 0.113), kStart + 0.11);

    clock.lose();
    EXPECT_FALSE(clock.anchored());
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart + 0.5004), kStart + 0.5004);
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart + 0.6), kStart + 0.5104);
    // A hole after the new anchor counts from it, not from the old one.
    clock.skip(480);
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart), kStart + 0.5304);
}

}  // namespace
}  // namespace orvanta::platform::pulse
