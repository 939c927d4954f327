#include "platform/pulse/PulseAudioOutput.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <thread>

#include "base/DispatchQueue.h"
#include "platform/pulse/PulseSystemAudioSource.h"
#include "support/PulseFixture.h"
#include "support/ToneSignal.h"

namespace orvanta::platform::pulse {
namespace {

AudioOutput::Planes silence(std::size_t frames) { return {std::vector<float>(frames), std::vector<float>(frames)}; }

// The tone's next `frames`, the same on both channels.
AudioOutput::Planes planes(testing::SineSource& tone, std::size_t frames) {
    const auto samples = tone.next(frames);
    AudioOutput::Planes planes(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) planes[0][i] = planes[1][i] = samples[2 * i];
    return planes;
}

// Starts the sink's monitor, its left channel appended to `heard` as it arrives.
std::expected<void, std::string> hear(PulseSystemAudioSource& monitor, std::mutex& mutex,
                                      std::condition_variable& changed, std::vector<float>& heard) {
    monitor.onBuffer = [&](const PcmBuffer& buffer) {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < buffer.samples.size(); i += 2) heard.push_back(buffer.samples[i]);
        changed.notify_all();
    };
    return monitor.start({48'000, 2});
}

TEST(PulseAudioOutputTest, ReportsBuffersPlayedInOrder) {
    ORVANTA_REQUIRE_PULSE();
    PulseAudioOutput output(pulse.server());
    ASSERT_TRUE(output.start({48'000, 2}));
    EXPECT_TRUE(output.isRunning());

    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> played;
    for (int i = 0; i < 5; ++i) {
        output.schedule(silence(2400), [&, i] {
            std::lock_guard lock(mutex);
            played.push_back(i);
            done.notify_all();
        });
    }
    EXPECT_FALSE(output.isPlaying());
    output.play();
    EXPECT_TRUE(output.isPlaying());
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return played.size() == 5; }));
    EXPECT_EQ(played, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Less scheduled than the server's buffer holds (as while the player conceals an underrun): the
// buffers are still reported one by one as the sink takes them, not all at once when the stream
// has run dry, so that the player learns in time that little is left.
TEST(PulseAudioOutputTest, ReportsBuffersAsTheSinkTakesThemWhileLittleIsScheduled) {
    ORVANTA_REQUIRE_PULSE();
    PulseAudioOutput output(pulse.server());
    ASSERT_TRUE(output.start({48'000, 2}));
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::chrono::steady_clock::time_point> reported;
    for (int i = 0; i < 5; ++i) {
        output.schedule(silence(960), [&] {  // 20 ms each
            std::lock_guard lock(mutex);
            reported.push_back(std::chrono::steady_clock::now());
            done.notify_all();
        });
    }
    output.play();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return reported.size() == 5; }));
    EXPECT_GE(reported.back() - reported.front(), std::chrono::milliseconds(30));
}

// As the player does: the output started, then idle while the jitter buffer fills; a tone in
// buffers of 1024 frames, about 120 ms kept scheduled, each report answered with the next buffer
// from another thread. Reports driven by the stream's clock keep the sink fed: its monitor hears
// the tone unbroken.
TEST(PulseAudioOutputTest, ATonePlaysUnbrokenAsReportsBringTheNextBuffers) {
    ORVANTA_REQUIRE_PULSE();
    constexpr std::size_t kFrames = 1024;
    constexpr int kBuffers = 120;  // 2.6 s
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> heard;
    PulseSystemAudioSource monitor(pulse.server());
    ASSERT_TRUE(hear(monitor, mutex, changed, heard));

    PulseAudioOutput output(pulse.server());
    ASSERT_TRUE(output.start({48'000, 2}));
    base::DispatchQueue player("player");
    testing::SineSource tone(440, 0.4f);
    int scheduled = 0;
    std::function<void()> scheduleNext = [&] {
        if (scheduled == kBuffers) return;
        ++scheduled;
        output.schedule(planes(tone, kFrames), [&] { player.async(scheduleNext); });
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a corked stream's clock runs on
    player.sync([&] {
        for (int i = 0; i < 6; ++i) scheduleNext();
        output.play();
    });

    std::unique_lock lock(mutex);
    const auto loud = [&] {
        std::size_t from = 0;
        while (from < heard.size() && std::abs(heard[from]) < 0.05f) ++from;
        return from;
    };
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return heard.size() > loud() + kBuffers * kFrames + 4800; }));
    const std::size_t from = loud();
    const std::size_t played = kBuffers * kFrames - 2400;
    EXPECT_EQ(testing::phaseBreaks(heard, from, played, 440), std::vector<std::size_t>{});
    EXPECT_NEAR(testing::toneLevel(heard, from, played), 0.4 / std::sqrt(2.0), 0.02);
    // An underrun is heard as silence, which a tone never holds for two samples in a row.
    std::size_t silent = 0;
    for (std::size_t i = from + 1; i < from + played; ++i)
        silent += std::abs(heard[i - 1]) < 1e-4f && std::abs(heard[i]) < 1e-4f ? 1 : 0;
    EXPECT_EQ(silent, 0u);
    lock.unlock();
    player.sync([&] { output.stop(); });
    monitor.stop();
}

// A tone that runs out: the output says so once the stream ran dry, after reporting every buffer,
// and the tone scheduled next fades in instead of starting at its peak with a click.
TEST(PulseAudioOutputTest, SaysWhenItRanDryAndFadesInWhatFollows) {
    ORVANTA_REQUIRE_PULSE();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> heard;
    PulseSystemAudioSource monitor(pulse.server());
    ASSERT_TRUE(hear(monitor, mutex, changed, heard));

    PulseAudioOutput output(pulse.server());
    ASSERT_TRUE(output.start({48'000, 2}));
    int reported = 0;
    int reportedAtUnderflow = -1;
    output.onUnderflow = [&] {
        std::lock_guard lock(mutex);
        reportedAtUnderflow = reported;
        changed.notify_all();
    };
    testing::SineSource tone(1000, 0.4f);
    tone.next(12);  // a quarter period: each burst starts at the tone's peak
    auto burst = [&](std::size_t frames) { return planes(tone, frames); };
    for (int i = 0; i < 4; ++i) {
        output.schedule(burst(2400), [&] {
            std::lock_guard lock(mutex);
            ++reported;
        });
    }
    output.play();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return reportedAtUnderflow >= 0; }));
    EXPECT_EQ(reportedAtUnderflow, 4);
    lock.unlock();

    output.schedule(burst(9600), [] {});
    lock.lock();
    const auto resumed = [&]() -> std::optional<std::size_t> {
        // After the first burst, the tone again after a silence of at least 10 ms.
        std::size_t i = 0;
        while (i < heard.size() && heard[i] == 0.0f) ++i;
        for (std::size_t silent = 0; i < heard.size(); ++i) {
            if (heard[i] == 0.0f) {
                ++silent;
            } else if (silent >= 480) {
                return i;
            } else {
                silent = 0;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] {
        const auto at = resumed();
        return at && heard.size() > *at + 4800;
    }));
    const std::size_t at = *resumed();
    float largestStep = 0;
    for (std::size_t i = at; i < at + 480; ++i) largestStep = std::max(largestStep, std::abs(heard[i] - heard[i - 1]));
    EXPECT_LT(largestStep, 0.1f);  // a tone of 0.4 at 1 kHz moves at most 0.053 a sample
    EXPECT_NEAR(testing::toneLevel(heard, at + 480, 4000), 0.4 / std::sqrt(2.0), 0.02);
    lock.unlock();
    output.stop();
    monitor.stop();
}

TEST(PulseAudioOutputTest, DiscardedBuffersAreNotReported) {
    ORVANTA_REQUIRE_PULSE();
    PulseAudioOutput output(pulse.server());
    ASSERT_TRUE(output.start({48'000, 2}));
    bool reported = false;
    output.schedule(silence(48'000), [&] { reported = true; });
    output.stopPlayer();
    output.stop();
    EXPECT_FALSE(reported);
}

TEST(PulseAudioOutputTest, SaysWhyAServerCannotBeReached) {
    PulseAudioOutput output("unix:/nonexistent/orvanta/native");
    const auto started = output.start({48'000, 2});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("PulseAudio: ")) << started.error();
    EXPECT_FALSE(output.isRunning());
}

TEST(PulseAudioOutputTest, StopsRunningWhenTheServerDies) {
    auto server = testing::PulseServer::start();
    if (!server) return testing::skipOrFailWithoutService("PulseAudio: " + server.error());
    PulseAudioOutput output((*server)->server());
    ASSERT_TRUE(output.start({48'000, 2}));
    (*server)->kill();
    // The loop notices the closed socket by itself; isRunning reads its state under the lock.
    for (int i = 0; i < 500 && output.isRunning(); ++i) output.schedule(silence(480), [] {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (output.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(output.isRunning());
}

}  // namespace
}  // namespace orvanta::platform::pulse
