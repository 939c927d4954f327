#include "platform/pulse/PulseAudioOutput.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>

namespace orvanta::platform::pulse {

namespace {

// Room on the server for what the player keeps scheduled (120 ms) and some more.
constexpr pa_usec_t kTargetBufferMicros = 250'000;
// While this many buffers are written and not yet played, a newly scheduled one waits for the
// loop's next wake-up, at most a buffer's length away, instead of waking it now.
constexpr std::size_t kWrittenAhead = 3;
// The loop's check while the stream clock cannot say when the next buffer ends.
constexpr pa_usec_t kUntimedCheckMicros = 10'000;
// A check is never set sooner than this, so that a clock that stands still a while (as it does
// when the stream starts) cannot spin the loop.
constexpr pa_usec_t kMinCheckMicros = 2'000;

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void dropOperation(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

}  // namespace

PulseAudioOutput::PulseAudioOutput(std::string server, std::string applicationName)
    : server_(std::move(server)), applicationName_(std::move(applicationName)) {}

PulseAudioOutput::~PulseAudioOutput() { stop(); }

std::expected<void, std::string> PulseAudioOutput::start(AudioOutputFormat format) {
    stop();
    format_ = format;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return std::unexpected("PulseAudio: cannot create a main loop");
    if (pa_threaded_mainloop_start(loop_) < 0) return std::unexpected("PulseAudio: cannot start the main loop");
    Lock lock(loop_);
    if (auto connected = connect(); !connected) return connected;
    return openStream();
}

// Runs with the loop locked.
std::expected<void, std::string> PulseAudioOutput::connect() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), applicationName_.c_str());
    if (!context_) return std::unexpected("PulseAudio: cannot create a context");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseAudioOutput*>(self)->noteState(); }, this);
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected("PulseAudio: " + lastError());
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return {};
        if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected("PulseAudio: " + lastError());
        pa_threaded_mainloop_wait(loop_);
    }
}

// Runs with the loop locked.
std::expected<void, std::string> PulseAudioOutput::openStream() {
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format_.sampleRate),
                                      static_cast<std::uint8_t>(format_.channels)};
    if (!pa_sample_spec_valid(&sampleFormat)) return std::unexpected("PulseAudio: unsupported audio format");
    stream_ = pa_stream_new(context_, "playback", &sampleFormat, nullptr);
    if (!stream_) return std::unexpected("PulseAudio: " + lastError());
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { static_cast<PulseAudioOutput*>(self)->noteState(); }, this);
    auto changed = [](pa_stream*, void* self) { static_cast<PulseAudioOutput*>(self)->configurationChanged(); };
    pa_stream_set_moved_callback(stream_, changed, this);
    pa_stream_set_suspended_callback(stream_, changed, this);
    // prebuf 0: play as soon as uncorked, and never pause by itself on an underrun.
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetBufferMicros, &sampleFormat)), 0,
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        return std::unexpected("PulseAudio: " + lastError());
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return std::unexpected("PulseAudio: " + lastError());
        pa_threaded_mainloop_wait(loop_);
    }
    writtenMicros_ = 0;
    timer_ = pa_context_rttime_new(
        context_, PA_USEC_INVALID,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            static_cast<PulseAudioOutput*>(self)->tick();
        },
        this);
    noteState();
    return {};
}

// The loop's thread (and the start, with the loop locked).
void PulseAudioOutput::noteState() {
    running_ = context_ && stream_ && pa_context_get_state(context_) == PA_CONTEXT_READY &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    signalLoop(loop_);
}

// The loop's thread, when the next buffer should have ended: reports what has, writes what was
// scheduled since and sleeps until the next end.
void PulseAudioOutput::tick() {
    const auto now = streamMicros();
    std::vector<std::function<void()>> played;
    while (now && !pending_.empty() && pending_.front().endMicros <= *now) {
        played.push_back(std::move(pending_.front().played));
        pending_.pop_front();
    }
    writeQueued();
    arm(now);
    for (auto& done : played) done();
}

// With the loop locked.
void PulseAudioOutput::writeQueued() {
    std::deque<Queued> writing;
    {
        std::lock_guard guard(queuedMutex_);
        writing.swap(queued_);
    }
    for (auto& next : writing) {
        if (pa_stream_write(stream_, next.interleaved.data(), next.interleaved.size() * sizeof(float), nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
            continue;
        const auto frames = next.interleaved.size() / static_cast<std::size_t>(format_.channels);
        writtenMicros_ += frames * 1'000'000 / static_cast<std::uint64_t>(format_.sampleRate);
        pending_.push_back({writtenMicros_, std::move(next.played)});
    }
}

// With the loop locked: the check goes to the next buffer's end, or off while nothing plays.
void PulseAudioOutput::arm(std::optional<std::uint64_t> now) {
    std::lock_guard guard(queuedMutex_);
    written_ = pending_.size();
    armed_ = timer_ && playing_ && !(pending_.empty() && queued_.empty());
    if (!timer_) return;
    if (!armed_) {
        pa_context_rttime_restart(context_, timer_, PA_USEC_INVALID);
        return;
    }
    pa_usec_t wait = kUntimedCheckMicros;
    if (now && !pending_.empty()) wait = pending_.front().endMicros > *now ? pending_.front().endMicros - *now : 0;
    pa_context_rttime_restart(context_, timer_, pa_rtclock_now() + std::max(wait, kMinCheckMicros));
}

// With the loop locked: the playback clock, nothing before the server has told its timing.
std::optional<std::uint64_t> PulseAudioOutput::streamMicros() const {
    pa_usec_t now = 0;
    if (!stream_ || pa_stream_get_time(stream_, &now) < 0) return std::nullopt;
    return now;
}

void PulseAudioOutput::configurationChanged() {
    if (onConfigurationChange) onConfigurationChange();
}

bool PulseAudioOutput::isRunning() const { return running_; }

void PulseAudioOutput::schedule(Planes planes, std::function<void()> played) {
    if (!loop_ || !stream_ || planes.empty() || planes.size() != static_cast<std::size_t>(format_.channels)) return;
    const std::size_t frames = planes.front().size();
    std::vector<float> interleaved(frames * planes.size());
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < planes.size(); ++c) interleaved[f * planes.size() + c] = planes[c][f];
    {
        std::lock_guard guard(queuedMutex_);
        queued_.push_back({std::move(interleaved), std::move(played)});
        if (playing_ && armed_ && written_ >= kWrittenAhead) return;
    }
    Lock lock(loop_);
    writeQueued();
    arm(streamMicros());
}

void PulseAudioOutput::play() {
    if (!loop_ || !stream_) return;
    Lock lock(loop_);
    dropOperation(pa_stream_cork(stream_, 0, nullptr, nullptr));
    playing_ = true;
    arm(streamMicros());
}

bool PulseAudioOutput::isPlaying() const { return playing_; }

void PulseAudioOutput::stopPlayer() {
    if (!loop_ || !stream_) return;
    Lock lock(loop_);
    dropOperation(pa_stream_cork(stream_, 1, nullptr, nullptr));
    dropOperation(pa_stream_flush(stream_, nullptr, nullptr));
    playing_ = false;
    {
        std::lock_guard guard(queuedMutex_);
        queued_.clear();
    }
    pending_.clear();
    arm(std::nullopt);
}

void PulseAudioOutput::stop() {
    if (!loop_) return;
    {
        Lock lock(loop_);
        if (timer_) pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
        timer_ = nullptr;
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_moved_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pending_.clear();
        std::lock_guard guard(queuedMutex_);
        queued_.clear();
        armed_ = false;
        running_ = false;
        playing_ = false;
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

std::uint64_t PulseAudioOutput::latencyMicros() const {
    if (!loop_ || !stream_) return 0;
    Lock lock(loop_);
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) return 0;
    return latency;
}

std::string PulseAudioOutput::lastError() const {
    return pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN);
}

}  // namespace orvanta::platform::pulse
