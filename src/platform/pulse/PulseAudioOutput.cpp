#include "platform/pulse/PulseAudioOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>

namespace orvanta::platform::pulse {

namespace {

// The server's buffer for this stream: what the player keeps scheduled (120 ms; the part of a
// buffer beyond it waits here until the server asks), so that all of it stands ready for the sink.
constexpr pa_usec_t kTargetBufferMicros = 120'000;
// The server asks for more once this much has left its buffer, and after an underflow it plays on
// once this much is back: small, so that what counts as scheduled follows the sink closely.
constexpr pa_usec_t kRequestMicros = 10'000;
// How long the first audio after an underflow takes to fade in.
constexpr std::size_t kFadeInMillis = 3;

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

PulseAudioOutput* self(void* userdata) { return static_cast<PulseAudioOutput*>(userdata); }

// Ramps the start of interleaved audio up from silence, so that resuming after an underflow does
// not click.
void fadeIn(std::vector<float>& interleaved, std::size_t channels, int rate) {
    const std::size_t frames = interleaved.size() / channels;
    const std::size_t length = std::min(frames, static_cast<std::size_t>(rate) * kFadeInMillis / 1000);
    for (std::size_t f = 0; f < length; ++f)
        for (std::size_t c = 0; c < channels; ++c)
            interleaved[f * channels + c] *= static_cast<float>(f) / static_cast<float>(length);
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
        context_, [](pa_context*, void* me) { self(me)->noteState(); }, this);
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
        stream_, [](pa_stream*, void* me) { self(me)->noteState(); }, this);
    pa_stream_set_write_callback(
        stream_, [](pa_stream*, std::size_t, void* me) { self(me)->serve(); }, this);
    pa_stream_set_underflow_callback(
        stream_, [](pa_stream*, void* me) { self(me)->underflowed(); }, this);
    auto changed = [](pa_stream*, void* me) { self(me)->configurationChanged(); };
    pa_stream_set_moved_callback(stream_, changed, this);
    pa_stream_set_suspended_callback(stream_, changed, this);
    const auto bytes = [&](pa_usec_t micros) {
        return static_cast<std::uint32_t>(pa_usec_to_bytes(micros, &sampleFormat));
    };
    // Without latency adjustment the target length sizes the server's buffer for this stream alone.
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), bytes(kTargetBufferMicros), bytes(kRequestMicros),
                                    bytes(kRequestMicros), static_cast<std::uint32_t>(-1)};
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        return std::unexpected("PulseAudio: " + lastError());
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return std::unexpected("PulseAudio: " + lastError());
        pa_threaded_mainloop_wait(loop_);
    }
    targetBytes_ = pa_stream_get_buffer_attr(stream_)->tlength;
    writtenBytes_ = 0;
    forgetScheduled();
    // The sink's latency is known from the first timing report on.
    waitFor(pa_stream_update_timing_info(
        stream_, [](pa_stream*, int, void* me) { signalLoop(self(me)->loop_); }, this));
    noteState();
    return {};
}

// With the loop locked: waits until the operation is done (or cancelled by a failing connection).
void PulseAudioOutput::waitFor(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
}

// The loop's thread (and the start, with the loop locked).
void PulseAudioOutput::noteState() {
    running_ = context_ && stream_ && pa_context_get_state(context_) == PA_CONTEXT_READY &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    signalLoop(loop_);
}

// The loop's thread, whenever the server asks for more: reports what left its buffer, writes what
// waits, and says whether an underflow left the sink silent.
void PulseAudioOutput::serve() {
    auto played = takePlayed();
    const bool dry = underflowAt_ && handedOnBytes_ >= *underflowAt_;
    if (dry) settleUnderflow();
    writeUnwritten();
    for (auto& done : played) done();
    if (dry && onUnderflow) onUnderflow();
}

// With the loop locked, once all written before the underflow has left: unless something was
// written since (and plays already), the audio written next fades in.
void PulseAudioOutput::settleUnderflow() {
    const bool resumed = writtenBytes_ > *underflowAt_;
    underflowAt_.reset();
    if (resumed) return;
    if (unwritten_.empty()) {
        fadeInNext_ = true;
    } else if (frontWrittenBytes_ == 0) {
        fadeIn(unwritten_.front(), static_cast<std::size_t>(format_.channels), format_.sampleRate);
    }
}

// With the loop locked: writes as much as the server asks for, never more, so that what it holds
// is always known from what it asks for.
void PulseAudioOutput::writeUnwritten() {
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(format_.channels);
    std::size_t room = pa_stream_writable_size(stream_);
    if (room == static_cast<std::size_t>(-1)) return;
    while (!unwritten_.empty()) {
        const auto& front = unwritten_.front();
        const std::size_t frontBytes = front.size() * sizeof(float);
        const std::size_t length = std::min(frontBytes - frontWrittenBytes_, room / frameBytes * frameBytes);
        if (length == 0) return;
        const auto* data = reinterpret_cast<const char*>(front.data()) + frontWrittenBytes_;
        if (pa_stream_write(stream_, data, length, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        writtenBytes_ += length;
        room -= length;
        frontWrittenBytes_ += length;
        if (frontWrittenBytes_ == frontBytes) {
            unwritten_.pop_front();
            frontWrittenBytes_ = 0;
        }
    }
}

// With the loop locked: the server holds its target less what it asks for; everything written
// before that has left for the sink.
std::vector<std::function<void()>> PulseAudioOutput::takePlayed() {
    std::vector<std::function<void()>> played;
    const std::size_t asked = pa_stream_writable_size(stream_);
    if (asked == static_cast<std::size_t>(-1)) return played;
    const std::uint64_t held = targetBytes_ > asked ? targetBytes_ - asked : 0;
    if (writtenBytes_ > held) handedOnBytes_ = std::max(handedOnBytes_, writtenBytes_ - held);
    while (!pending_.empty() && pending_.front().endBytes <= handedOnBytes_) {
        played.push_back(std::move(pending_.front().played));
        pending_.pop_front();
    }
    return played;
}

// With the loop locked: drops whatever was scheduled and not yet handed on.
void PulseAudioOutput::forgetScheduled() {
    unwritten_.clear();
    frontWrittenBytes_ = 0;
    pending_.clear();
    scheduledBytes_ = writtenBytes_;
    handedOnBytes_ = writtenBytes_;
    underflowAt_.reset();
    fadeInNext_ = false;
}

// The loop's thread: the server played all it held and the sink hears silence. The server's
// request for the last of it may still be on its way.
void PulseAudioOutput::underflowed() {
    if (!playing_) return;
    underflowAt_ = writtenBytes_;
    serve();
}

void PulseAudioOutput::configurationChanged() {
    if (onConfigurationChange) onConfigurationChange();
}

bool PulseAudioOutput::isRunning() const { return running_; }

void PulseAudioOutput::schedule(Planes planes, std::function<void()> played) {
    if (!loop_ || planes.empty() || planes.size() != static_cast<std::size_t>(format_.channels)) return;
    const std::size_t frames = planes.front().size();
    std::vector<float> interleaved(frames * planes.size());
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < planes.size(); ++c)
            interleaved[f * planes.size() + c] = f < planes[c].size() ? planes[c][f] : 0.0f;
    Lock lock(loop_);
    if (!stream_ || interleaved.empty()) return;
    if (std::exchange(fadeInNext_, false)) fadeIn(interleaved, planes.size(), format_.sampleRate);
    scheduledBytes_ += interleaved.size() * sizeof(float);
    unwritten_.push_back(std::move(interleaved));
    pending_.push_back({scheduledBytes_, std::move(played)});
    writeUnwritten();
}

void PulseAudioOutput::play() {
    if (!loop_) return;
    Lock lock(loop_);
    if (!stream_) return;
    dropOperation(pa_stream_cork(stream_, 0, nullptr, nullptr));
    playing_ = true;
}

bool PulseAudioOutput::isPlaying() const { return playing_; }

void PulseAudioOutput::stopPlayer() {
    if (!loop_) return;
    Lock lock(loop_);
    if (!stream_) return;
    dropOperation(pa_stream_cork(stream_, 1, nullptr, nullptr));
    dropOperation(pa_stream_flush(stream_, nullptr, nullptr));
    playing_ = false;
    forgetScheduled();
}

void PulseAudioOutput::stop() {
    if (!loop_) return;
    {
        Lock lock(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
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
        forgetScheduled();
        running_ = false;
        playing_ = false;
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

// What plays after a buffer leaves the server's buffer: the sink's own latency.
std::uint64_t PulseAudioOutput::latencyMicros() const {
    if (!loop_) return 0;
    Lock lock(loop_);
    const pa_timing_info* timing = stream_ ? pa_stream_get_timing_info(stream_) : nullptr;
    return timing ? timing->sink_usec : 0;
}

std::string PulseAudioOutput::lastError() const {
    return pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN);
}

}  // namespace orvanta::platform::pulse
