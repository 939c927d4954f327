// The encoder fed by the PulseAudio capture while a player starts on the recorded output.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "host/media/AACEncoder.h"
#include "host/media/AudioTestSupport.h"
#include "platform/pulse/PulseSystemAudioSource.h"
#include "support/PulseFixture.h"
#include "support/TempDir.h"

namespace orvanta::host {
namespace {

using namespace std::chrono_literals;

// Guards a broken test only; a passing test wakes as soon as its condition holds.
constexpr auto kRealLimit = 10s;
constexpr std::size_t kRate = 48000;

// The encoder on the source's thread, its log lines and its decoded output.
class EncodedCapture {
public:
    explicit EncodedCapture(platform::SystemAudioSource& source) {
        source.onBuffer = [this](const platform::PcmBuffer& buffer) {
            encoder_.encode(
                buffer, [] { return true; },
                [this](base::Bytes packet, std::uint64_t, bool) {
                    std::lock_guard lock(mutex_);
                    refused_ += decoder_.decode(packet) ? 0 : 1;
                });
            std::lock_guard lock(mutex_);
            captured_ += buffer.frames();
            changed_.notify_all();
        };
    }

    template <class Done>
    bool waitFor(Done done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kRealLimit, [&] { return done(captured_, decoder_.samples); });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Decoded frames beyond the captured ones: the encoder's priming, plus whatever it inserted.
    std::int64_t addedFrames() {
        std::lock_guard lock(mutex_);
        return static_cast<std::int64_t>(decoder_.samples.size()) - static_cast<std::int64_t>(captured_);
    }
    int refusedPackets() {
        std::lock_guard lock(mutex_);
        return refused_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    AACEncoder encoder_{protocol::AudioFormat::aacLC48kStereo(), [this](std::string_view line) {
                            std::lock_guard lock(mutex_);
                            lines_.emplace_back(line);
                        }};
    testing::AacDecoder decoder_;
    std::size_t captured_ = 0;
    int refused_ = 0;
};

std::size_t loudFrom(const std::vector<float>& samples) {
    std::size_t start = 0;
    while (start < samples.size() && std::abs(samples[start]) <= 0.05f) ++start;
    return start;
}

TEST(AACEncoderPulseTest, APlayerStartingOnAnOutputThatRewindsIsEncodedWithoutInsertedSilence) {
    auto server = testing::PulseServer::start();
    if (!server) return testing::skipOrFailWithoutService("PulseAudio: " + server.error());
    const std::string sink = "orvanta_rewinding";
    ASSERT_TRUE((*server)->addRewindingDefaultSink(sink));
    platform::pulse::PulseSystemAudioSource source((*server)->server());
    EncodedCapture capture(source);
    ASSERT_TRUE(source.start({48000, 2}));
    // The player starts once the recording delivers, as an application started later does.
    ASSERT_TRUE(capture.waitFor([](std::size_t captured, const auto&) { return captured >= kRate / 10; }));
    testing::TempDir dir("encoder-start");
    auto player = testing::PulseTonePlayer::start((*server)->server(), sink, dir / "tone.raw", 440, 0.4f, 3);
    ASSERT_TRUE(player) << player.error();

    constexpr std::size_t kHeard = 2 * kRate;
    ASSERT_TRUE(capture.waitFor(
        [&](std::size_t, const std::vector<float>& samples) { return samples.size() >= loudFrom(samples) + kHeard; }));
    source.stop();

    EXPECT_EQ(capture.lines(), std::vector<std::string>{});
    // Without inserted silence the decoded audio is the captured audio minus what the encoder
    // still holds (its priming comes out in place of its delay).
    EXPECT_LE(capture.addedFrames(), 0);
    EXPECT_EQ(capture.refusedPackets(), 0);
}

}  // namespace
}  // namespace orvanta::host
