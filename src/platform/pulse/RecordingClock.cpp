#include "platform/pulse/RecordingClock.h"

#include <cmath>

namespace orvanta::platform::pulse {

double RecordingClock::stamp(std::size_t frames, double measuredSeconds) {
    if (!anchorSeconds_) {
        anchorSeconds_ = measuredSeconds;
        counted_ = 0;
    } else if (std::abs(measuredSeconds - counted(counted_)) <= kMaxDriftSeconds) {
        driftSince_.reset();
    } else if (!driftSince_) {
        driftSince_ = counted_;
    } else if (static_cast<double>(counted_ - *driftSince_) >= kDriftConfirmSeconds * sampleRate_) {
        anchorSeconds_ = measuredSeconds;
        counted_ = 0;
        driftSince_.reset();
    }
    const double seconds = counted(counted_);
    counted_ += static_cast<std::int64_t>(frames);
    return seconds;
}

void RecordingClock::lose() {
    anchorSeconds_.reset();
    driftSince_.reset();
}

double RecordingClock::counted(std::int64_t frames) const {
    return *anchorSeconds_ + static_cast<double>(frames) / sampleRate_;
}

}  // namespace orvanta::platform::pulse
