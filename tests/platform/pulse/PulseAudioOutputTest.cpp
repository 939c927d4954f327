#include "platform/pulse/PulseAudioOutput.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/DispatchQueue.h"
#include "platform/pulse/PulseSystemAudioSource.h"
#include "support/PulseFixture.h"
#include "support/ToneSignal.h"

namespace orvanta::platform::pulse {
namespace {

AudioOutput::Planes silence(std::size_t frames) { return {std::vector<float>(frames), std::vector<float>(frames)}; }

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
    monitor.onBuffer = [&](const PcmBuffer& buffer) {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < buffer.samples.size(); i += 2) heard.push_back(buffer.samples[i]);
        changed.notify_all();
    };
    ASSERT_TRUE(monitor.start({48'000, 2}));

    PulseAudioOutput output(pulse.server());
    ASSERT_TRUE(output.start({48'000, 2}));
    base::DispatchQueue player("player");
    testing::SineSource tone(440, 0.4f);
    int scheduled = 0;
    std::function<void()> scheduleNext = [&] {
        if (scheduled == kBuffers) return;
        ++scheduled;
        const auto samples = tone.next(kFrames);
        AudioOutput::Planes planes(2, std::vector<float>(kFrames));
        for (std::size_t i = 0; i < kFrames; ++i) planes[0][i] = planes[1][i] = samples[2 * i];
        output.schedule(std::move(planes), [&] { player.async(scheduleNext); });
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
