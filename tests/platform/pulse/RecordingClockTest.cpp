#include "platform/pulse/RecordingClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta::platform::pulse {
namespace {

constexpr int kRate = 48000;
constexpr std::size_t kBuffer = 480;  // 10 ms
constexpr double kBufferSeconds = 0.01;
constexpr double kStart = 100.0;

// Stamps `count` buffers whose readings are the true time plus `noise(i)`; the stamps.
template <class Noise>
std::vector<double> stampBuffers(RecordingClock& clock, int count, double start, Noise noise) {
    std::vector<double> stamps;
    for (int i = 0; i < count; ++i) stamps.push_back(clock.stamp(kBuffer, start + i * kBufferSeconds + noise(i)));
    return stamps;
}

void expectCounted(const std::vector<double>& stamps, double anchor, std::size_t from = 0) {
    for (std::size_t i = from; i < stamps.size(); ++i)
        ASSERT_DOUBLE_EQ(stamps[i], anchor + static_cast<double>((i - from) * kBuffer) / kRate) << "buffer " << i;
}

TEST(RecordingClockTest, CountsSamplesFromTheFirstReadingWhateverLaterReadingsSay) {
    struct Case {
        const char* name;
        double (*noise)(int);
    };
    const Case cases[] = {
        {"steady", [](int) { return 0.0; }},
        {"half a sample either way", [](int i) { return (i % 2 ? 1.0 : -1.0) * 0.6 / kRate; }},
        {"a loaded machine's 8 ms", [](int i) { return (i % 7) * 0.0013; }},
        {"one reading 50 ms late", [](int i) { return i == 20 ? 0.05 : 0.0; }},
        {"late for less than the confirmation", [](int i) { return i >= 20 && i < 29 ? 0.03 : 0.0; }},
        {"19 ms early throughout", [](int i) { return i == 0 ? 0.0 : -0.019; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClock clock(kRate);
        expectCounted(stampBuffers(clock, 200, kStart, c.noise), kStart + c.noise(0));
    }
}

TEST(RecordingClockTest, FollowsReadingsThatStayMoreThanTwentyMillisecondsAway) {
    for (const double offset : {0.025, -0.025}) {
        SCOPED_TRACE(offset);
        RecordingClock clock(kRate);
        const auto stamps = stampBuffers(clock, 100, kStart, [&](int i) { return i >= 40 ? offset : 0.0; });
        // Ten buffers (100 ms) confirm the drift; the eleventh is anchored on its reading.
        expectCounted({stamps.begin(), stamps.begin() + 50}, kStart);
        expectCounted(stamps, kStart + 50 * kBufferSeconds + offset, 50);
    }
}

TEST(RecordingClockTest, AHoleKeepsTheCountAndALossAnchorsAgain) {
    RecordingClock clock(kRate);
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart), kStart);
    clock.skip(4800);
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart + 0.113), kStart + 0.11);

    clock.lose();
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart + 0.5004), kStart + 0.5004);
    EXPECT_DOUBLE_EQ(clock.stamp(kBuffer, kStart + 0.5), kStart + 0.5104);
}

}  // namespace
}  // namespace orvanta::platform::pulse
