#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/DispatchQueue.h"
#include "client/session/AudioPlayback.h"
#include "platform/pulse/PulseAudioOutput.h"
#include "support/AacTone.h"
#include "support/ChildProcess.h"
#include "support/PulseFixture.h"

namespace orvanta::client {
namespace {

// Records the null sink's monitor with parec, counting frames as they arrive.
class MonitorRecorder {
public:
    // `latencyMillis` also bounds the sink's latency, which the monitor follows.
    explicit MonitorRecorder(const testing::PulseServer& pulse, int latencyMillis = 20) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        testing::ChildSpec parec;
        parec.argv = {"parec",
                      "--server=" + pulse.server(),
                      "--device=" + pulse.monitorName(),
                      "--format=float32le",
                      "--rate=48000",
                      "--channels=2",
                      "--latency-msec=" + std::to_string(latencyMillis),
                      "/dev/fd/3"};
        parec.passFd = fds[1];
        const auto pid = testing::startChild(parec);
        ::close(fds[1]);
        if (!pid) {
            ::close(fds[0]);
            return;
        }
        pid_ = *pid;
        pipe_ = ::fdopen(fds[0], "r");
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorRecorder() {
        if (!pipe_) return;
        testing::stopChild(pid_);  // the reader then sees the end of the pipe
        reader_.join();
        std::fclose(pipe_);
    }
    bool started() const { return pipe_ != nullptr; }

    // Waits until `frames` have been recorded, at most `limit`.
    bool waitForFrames(std::size_t frames, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, limit, [&] { return left_.size() >= frames; });
    }
    std::vector<float> left() {
        std::lock_guard lock(mutex_);
        return left_;
    }

private:
    void read() {
        float frame[2];
        while (std::fread(frame, sizeof frame, 1, pipe_) == 1) {
            std::lock_guard lock(mutex_);
            left_.push_back(frame[0]);
            grew_.notify_all();
        }
    }

    pid_t pid_ = -1;
    FILE* pipe_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::vector<float> left_;
};

// A player of AAC-LC 48 kHz stereo into the private server's sink.
std::shared_ptr<AudioPlayback> pulsePlayback(const testing::PulseServer& pulse, base::DispatchQueue& queue,
                                             base::DispatchQueue& main) {
    return AudioPlayback::make(
        protocol::AudioFormat::aacLC48kStereo(), queue, main, base::SystemClock::shared(),
        [server = pulse.server()] { return std::make_unique<platform::pulse::PulseAudioOutput>(server); });
}

// Where each run of at least `minimum` pure zeros in [from, to) ends: the holes a starved sink plays.
std::vector<std::size_t> silences(const std::vector<float>& samples, std::size_t from, std::size_t to,
                                  std::size_t minimum) {
    std::vector<std::size_t> ends;
    for (std::size_t i = from, silent = 0; i < to; ++i) {
        if (samples[i] == 0.0f) {
            ++silent;
            continue;
        }
        if (silent >= minimum) ends.push_back(i);
        silent = 0;
    }
    return ends;
}

TEST(AudioPlaybackPulseTest, TheMonitorHearsTheTone) {
    ORVANTA_REQUIRE_PULSE();
    MonitorRecorder recorder(pulse);
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(recorder.waitForFrames(4800));

    base::DispatchQueue queue("clientcore.audio"), main("main");
    auto playback = pulsePlayback(pulse, queue, main);
    ASSERT_TRUE(playback);
    const auto tone = testing::aacTonePackets(120);
    // Paced by the recording itself: keep about 300 ms of packets ahead of what was heard.
    const std::size_t startFrames = recorder.left().size();
    for (std::uint32_t seq = 1; seq <= tone.size(); ++seq) {
        const std::size_t lead = 14;
        if (seq > lead) {
            ASSERT_TRUE(recorder.waitForFrames(startFrames + (seq - lead) * 1024));
        }
        playback->receive(
            protocol::VideoPacket::make(protocol::PacketType::audio, {}, 1, seq, seq * 21'333, tone[seq - 1])
                ->encoded());
    }
    ASSERT_TRUE(recorder.waitForFrames(startFrames + 130 * 1024));
    playback->stop();
    queue.sync([] {});

    auto heard = recorder.left();
    std::vector<float> loud;
    for (std::size_t i = startFrames; i < heard.size(); ++i)
        if (std::abs(heard[i]) > 0.05f || !loud.empty()) loud.push_back(heard[i]);
    ASSERT_GT(loud.size(), 48'000u);
    loud.resize(48'000);
    const auto measured = testing::measureTone(loud);
    EXPECT_NEAR(measured.hertz, 1000.0, 30.0);
    EXPECT_NEAR(measured.peak, 0.5f, 0.15f);
}

// Packets come at their real rate through a main thread that now and then stays busy for 40 to
// 80 ms (as when it paints a large picture), so they arrive late and in bursts. The jitter buffer
// absorbs that and the output is fed from its own thread, with what counts as scheduled held by the
// server: nothing needs repairing. A machine loaded enough to stall the audio path itself for longer
// than that can still starve the sink, but then no hole of silence goes unsaid. Run behind a sink
// of short latency and behind one that takes its audio in large blocks (the monitor's latency
// bounds the sink's).
class AudioPlaybackStallTest : public ::testing::TestWithParam<int> {};

TEST_P(AudioPlaybackStallTest, MainThreadStallsLeaveNoUnsaidHoleInTheTone) {
    ORVANTA_REQUIRE_PULSE();
    MonitorRecorder recorder(pulse, GetParam());
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(recorder.waitForFrames(4800));

    base::DispatchQueue queue("clientcore.audio"), main("main");
    auto playback = pulsePlayback(pulse, queue, main);
    ASSERT_TRUE(playback);
    std::vector<std::string> lines;
    playback->log = [&](const std::string& line) { lines.push_back(line); };  // on the audio queue
    constexpr std::uint32_t kPackets = 280;                                   // 6 s
    const auto tone = testing::aacTonePackets(kPackets, 440.0, 0.4f);
    const std::size_t startFrames = recorder.left().size();

    const auto begin = std::chrono::steady_clock::now();
    for (std::uint32_t seq = 1; seq <= kPackets; ++seq) {
        std::this_thread::sleep_until(begin + std::chrono::microseconds(seq * 21'333));
        auto message = protocol::VideoPacket::make(protocol::PacketType::audio, {}, 1, seq, seq * 21'333, tone[seq - 1])
                           ->encoded();
        main.async([playback, message = std::move(message)]() mutable { playback->receive(std::move(message)); });
        if (seq % 14 == 0) {
            const auto busy = std::chrono::milliseconds(seq % 28 == 0 ? 80 : 40);
            main.async([busy] { std::this_thread::sleep_for(busy); });
        }
    }
    main.sync([] {});
    std::vector<std::string> linesWhileStreaming;
    queue.sync([&] { linesWhileStreaming = lines; });  // the stream's end underruns, as it should
    ASSERT_TRUE(recorder.waitForFrames(startFrames + (kPackets + 40) * 1024));
    playback->stop();
    queue.sync([] {});

    const auto heard = recorder.left();
    std::size_t from = startFrames;
    while (from < heard.size() && std::abs(heard[from]) < 0.05f) ++from;
    // Up to where the stream ends and its last packets fade out.
    const std::size_t to = from + (kPackets - 30) * 1024;
    ASSERT_LT(to, heard.size());
    const auto holes = silences(heard, from, to, 24);  // half a millisecond of pure zeros
    const auto underruns = std::ranges::count_if(linesWhileStreaming,
                                                 [](const std::string& line) { return line.starts_with("underrun "); });
    EXPECT_GE(underruns, std::ssize(holes)) << "holes of silence that nobody noticed";
}

INSTANTIATE_TEST_SUITE_P(SinkLatencyMillis, AudioPlaybackStallTest, ::testing::Values(20, 200));

}  // namespace
}  // namespace orvanta::client
