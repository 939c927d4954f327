// How the source times its buffers while the recorded output re-plans its buffering or sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/pulse/PulseSystemAudioSource.h"
#include "support/PulseFixture.h"
#include "support/TempDir.h"
#include "support/ToneSignal.h"

namespace orvanta::platform::pulse {
namespace {

using namespace std::chrono_literals;

// Guards a broken test only; a passing test wakes as soon as its condition holds.
constexpr auto kRealLimit = 10s;
constexpr PcmFormat kStereo48k{48000, 2};
constexpr std::size_t kRate = 48000;
// How far a reading of the recording clock may stray.
constexpr double kJitter = 0.005;

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Stamp {
    double seconds;
    std::size_t frames;
    double arrived;  // the uptime when the buffer was handed over
};

// Every buffer's time and size and the frames that were loud.
class StampLog {
public:
    void attach(SystemAudioSource& source) {
        source.onBuffer = [this](const PcmBuffer& buffer) {
            std::lock_guard lock(mutex_);
            stamps_.push_back({buffer.seconds, buffer.frames(), monotonicSeconds()});
            frames_ += buffer.frames();
            for (std::size_t i = 0; i < buffer.samples.size(); i += 2) loud_ += std::abs(buffer.samples[i]) > 0.05f;
            changed_.notify_all();
        };
        source.onError = [this](std::string text) {
            std::lock_guard lock(mutex_);
            errors_.push_back(std::move(text));
        };
    }

    std::size_t buffers() {
        std::lock_guard lock(mutex_);
        return stamps_.size();
    }
    std::size_t frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool waitForFrames(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kRealLimit, [&] { return frames_ >= count; });
    }
    bool waitForLoudFrames(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kRealLimit, [&] { return loud_ >= count; });
    }

    // Where a buffer's time is not the previous one's plus its frames: what that buffer should
    // have had and what it had.
    std::vector<std::pair<double, double>> breaks() {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<double, double>> found;
        for (std::size_t i = 1; i < stamps_.size(); ++i) {
            const double expected = stamps_[i - 1].seconds + static_cast<double>(stamps_[i - 1].frames) / kRate;
            if (std::abs(stamps_[i].seconds - expected) > 0.1 / kRate) found.emplace_back(expected, stamps_[i].seconds);
        }
        return found;
    }
    // The least time between a buffer's last frame, as stamped, and its arrival: below a reading's
    // jitter of a few milliseconds when the stamps are current, more when they place all audio too
    // early, negative when too late.
    double closestArrival(std::size_t fromBuffer = 0) {
        std::lock_guard lock(mutex_);
        double closest = std::numeric_limits<double>::infinity();
        for (const Stamp& stamp : std::span(stamps_).subspan(std::min(fromBuffer, stamps_.size()))) {
            closest = std::min(closest, stamp.arrived - (stamp.seconds + static_cast<double>(stamp.frames) / kRate));
        }
        return closest;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Stamp> stamps_;
    std::size_t frames_ = 0;
    std::size_t loud_ = 0;
    std::vector<std::string> errors_;
};

TEST(PulseSystemAudioSourceTimingTest, StampsFollowTheSampleCountFromTheFirstBufferWhileAPlayerStarts) {
    struct Case {
        const char* name;
        bool rewinds;
    };
    for (const Case c : {Case{"an output that rewinds", true}, Case{"an output that does not rewind", false}}) {
        SCOPED_TRACE(c.name);
        auto server = testing::PulseServer::start();
        if (!server) return testing::skipOrFailWithoutService("PulseAudio: " + server.error());
        std::string sink = (*server)->sinkName();
        if (c.rewinds) {
            sink = "orvanta_rewinding";
            ASSERT_TRUE((*server)->addRewindingDefaultSink(sink));
        }
        StampLog log;
        PulseSystemAudioSource source((*server)->server());
        log.attach(source);
        ASSERT_TRUE(source.start(kStereo48k));
        // The player starts once the recording delivers, as an application started later does.
        ASSERT_TRUE(log.waitForFrames(kRate / 10));
        testing::TempDir dir("pulse-start");
        auto player = testing::PulseTonePlayer::start((*server)->server(), sink, dir / "tone.raw", 440, 0.4f, 3);
        ASSERT_TRUE(player) << player.error();
        ASSERT_TRUE(log.waitForLoudFrames(2 * kRate));
        source.stop();

        EXPECT_EQ(log.breaks(), (std::vector<std::pair<double, double>>{}));
        // Anchored on timing sent after the audio arrived: stale timing misplaces it by up to
        // half a second on an output that rewinds.
        EXPECT_GE(log.closestArrival(), -kJitter);
        EXPECT_LE(log.closestArrival(), 2 * kJitter);
        EXPECT_TRUE(log.errors().empty());
    }
}

TEST(PulseSystemAudioSourceTimingTest, AnchorsAgainAfterTheRecordedOutputSlept) {
    auto server = testing::PulseServer::start();
    if (!server) return testing::skipOrFailWithoutService("PulseAudio: " + server.error());
    const std::string address = "--server=" + (*server)->server();
    StampLog log;
    PulseSystemAudioSource source((*server)->server());
    log.attach(source);
    ASSERT_TRUE(source.start(kStereo48k));
    ASSERT_TRUE(log.waitForFrames(kRate / 10));

    ASSERT_TRUE(testing::PulseTonePlayer::run({"pactl", address, "suspend-sink", (*server)->sinkName(), "1"}));
    // While it sleeps nothing is recorded: the time it takes to wake it is audio that never was.
    const std::size_t asleep = log.buffers();
    ASSERT_TRUE(testing::PulseTonePlayer::run({"pactl", address, "suspend-sink", (*server)->sinkName(), "0"}));
    ASSERT_TRUE(log.waitForFrames(log.frames() + kRate / 5));
    source.stop();

    const auto breaks = log.breaks();
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_GT(breaks[0].second, breaks[0].first);
    EXPECT_GE(log.closestArrival(asleep), -kJitter);
    EXPECT_LE(log.closestArrival(asleep), 2 * kJitter);
    EXPECT_TRUE(log.errors().empty());
}

}  // namespace
}  // namespace orvanta::platform::pulse
