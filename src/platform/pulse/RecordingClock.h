// Capture times of a recording's buffers, counted in samples from one anchor on the uptime clock.
// A reading of the clock for each buffer (the time now minus the audio's age) jitters by more than
// a sample, so it only anchors the count: at the first buffer, after audio was lost without a
// count, and when the count has drifted from the readings for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvanta::platform::pulse {

class RecordingClock {
public:
    // Beyond this the count and the readings disagree: the encoder re-bases its own clock for a
    // buffer this much early, so a count further off is no jitter.
    static constexpr double kMaxDriftSeconds = 0.02;
    // A drift must hold this long (in audio) before the count follows it, so that one late reading
    // of a loaded machine moves nothing.
    static constexpr double kDriftConfirmSeconds = 0.1;

    explicit RecordingClock(int sampleRate) : sampleRate_(sampleRate) {}

    // The capture time of the next buffer of `frames` frames, whose reading of the clock is
    // `measuredSeconds`.
    double stamp(std::size_t frames, double measuredSeconds);
    // The server left out `frames` frames (a hole): the audio after it keeps its place.
    void skip(std::size_t frames) { counted_ += static_cast<std::int64_t>(frames); }
    // Audio was lost uncounted (the server's buffer overflowed, a new stream): the next buffer
    // anchors the count again.
    void lose();

private:
    double counted(std::int64_t frames) const;

    int sampleRate_;
    std::optional<double> anchorSeconds_;
    std::int64_t counted_ = 0;                // frames since the anchor
    std::optional<std::int64_t> driftSince_;  // the count where the readings began to disagree
};

}  // namespace orvanta::platform::pulse
