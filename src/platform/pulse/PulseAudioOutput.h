// AudioOutput over a PulseAudio playback stream (also served by PipeWire's pulse server), on a
// threaded main loop of its own. A buffer counts as played once the stream's playback clock has
// passed its end; the loop wakes for that end (not on a tick while nothing is due), and a buffer
// scheduled while enough are written waits for that wake-up instead of waking the loop itself. A
// moved or suspended stream is a configuration change.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/AudioOutput.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_time_event;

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
    struct Queued {
        std::vector<float> interleaved;
        std::function<void()> played;
    };
    struct Pending {
        std::uint64_t endMicros;
        std::function<void()> played;
    };

    std::expected<void, std::string> connect();
    std::expected<void, std::string> openStream();
    void tick();
    void writeQueued();
    void arm(std::optional<std::uint64_t> streamMicros);
    std::optional<std::uint64_t> streamMicros() const;
    void noteState();
    void configurationChanged();
    std::string lastError() const;

    std::string server_;
    std::string applicationName_;
    AudioOutputFormat format_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* timer_ = nullptr;
    std::uint64_t writtenMicros_ = 0;
    std::deque<Pending> pending_;  // written, not yet played
    // Taken inside the loop's lock where both are needed. A buffer that waits for the loop takes
    // only this one, so the player does not wait for the loop's reports.
    std::mutex queuedMutex_;
    std::deque<Queued> queued_;  // scheduled, not yet written
    bool armed_ = false;         // the timer is set
    std::size_t written_ = 0;    // pending_.size()
    // Read without the loop's lock by the player, which asks before every buffer.
    std::atomic<bool> running_ = false;
    std::atomic<bool> playing_ = false;
};

}  // namespace orvanta::platform::pulse
