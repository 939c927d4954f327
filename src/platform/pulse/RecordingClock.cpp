#include "platform/pulse/RecordingClock.h"

namespace orvanta::platform::pulse {

double RecordingClock::stamp(std::size_t frames, double measuredSeconds) {
    if (!anchorSeconds_) {
        anchorSeconds_ = measuredSeconds;
        counted_ = 0;
    }
    const double seconds = *anchorSeconds_ + static_cast<double>(counted_) / sampleRate_;
    counted_ += static_cast<std::int64_t>(frames);
    return seconds;
}

}  // namespace orvanta::platform::pulse
