// Capture times of a recording's buffers: one reading of the uptime clock (the time now minus the
// audio's age) anchors the recording, and every buffer after it is timed by the frames counted
// since. Readings move by tens of milliseconds whenever the server re-plans its buffering (a
// stream starting on the output, latency settling), and none of that loses audio, so readings
// never move the count: only audio the server reports lost (an overflow, a suspended source, a new
// stream) ends it, and the next buffer anchors again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvanta::platform::pulse {

class RecordingClock {
public:
    explicit RecordingClock(int sampleRate) : sampleRate_(sampleRate) {}

    // Whether buffers are counted from an anchor; a reading is needed only when not.
    bool anchored() const { return anchorSeconds_.has_value(); }
    // The capture time of the next buffer of `frames` frames. `measuredSeconds` (the clock's
    // reading for this buffer) anchors the count when there is none, and is ignored otherwise.
    double stamp(std::size_t frames, double measuredSeconds);
    // The server left out `frames` frames (a hole): the audio after it keeps its place.
    void skip(std::size_t frames) { counted_ += static_cast<std::int64_t>(frames); }
    // Audio was lost uncounted: the next buffer anchors the count again.
    void lose() { anchorSeconds_.reset(); }

private:
    int sampleRate_;
    std::optional<double> anchorSeconds_;
    std::int64_t counted_ = 0;  // frames since the anchor
};

}  // namespace orvanta::platform::pulse
