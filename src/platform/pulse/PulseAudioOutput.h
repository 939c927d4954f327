// AudioOutput over a PulseAudio playback stream (also served by PipeWire's pulse server), on a
// threaded main loop of its own. The stream's server-side buffer is sized for what the player keeps
// scheduled, and a buffer counts as played once the server has taken it out of that buffer for the
// sink (the server asks for that much more): what the player counts as scheduled is then what the
// server holds, not what the sink's own latency hides. Buffers are written as the server asks, on
// the loop's thread, so a busy caller never starves the stream. An underflow of the stream is
// reported and what follows it fades in; a moved or suspended stream is a configuration change.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioOutput.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace orvanta::platform::pulse {

class PulseAudioOutput final : public AudioOutput {
public:
    // `server` empty means the default server ($PULSE_SERVER or the user's).
    explicit PulseAudioOutput(std::string server = {}, std::string applicationName = "Orvanta");
    ~PulseAudioOutput() override;

    std::expected<void, std::string> start(AudioOutputFormat format) override;
    bool isRunning() const override;
    void schedule(Planes planes, std::function<void()> played) override;
    void play() override;
    bool isPlaying() const override;
    void stopPlayer() override;
    void stop() override;
    std::uint64_t latencyMicros() const override;

private:
    struct Pending {
        std::uint64_t endBytes;  // where the buffer ends in the stream
        std::function<void()> played;
    };

    std::expected<void, std::string> connect();
    std::expected<void, std::string> openStream();
    void waitFor(pa_operation* operation);
    void serve();
    void settleUnderflow();
    void writeUnwritten();
    std::vector<std::function<void()>> takePlayed();
    void forgetScheduled();
    void noteState();
    void underflowed();
    void configurationChanged();
    std::string lastError() const;

    std::string server_;
    std::string applicationName_;
    AudioOutputFormat format_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // The rest below is touched with the loop locked. Byte counts run from the stream's start.
    std::size_t targetBytes_ = 0;               // the server's target for its buffer
    std::deque<std::vector<float>> unwritten_;  // interleaved; the front may be partly written
    std::size_t frontWrittenBytes_ = 0;
    std::uint64_t scheduledBytes_ = 0;
    std::uint64_t writtenBytes_ = 0;
    std::uint64_t handedOnBytes_ = 0;           // taken out of the server's buffer, as far as we know
    std::deque<Pending> pending_;               // scheduled, not yet handed on
    std::optional<std::uint64_t> underflowAt_;  // writtenBytes_ when the server last ran dry
    bool fadeInNext_ = false;                   // the next buffer scheduled fades in
    // Read without the loop's lock by the player, which asks before every buffer.
    std::atomic<bool> running_ = false;
    std::atomic<bool> playing_ = false;
};

}  // namespace orvanta::platform::pulse
