// The coordinator's side of the media pipeline: what it reports and reads of the host, the
// pointer's state as runs change, and the high-resolution mode.
#include "host/controller/HostController.h"

namespace orvanta::host {

void HostController::publishCaptureFailed(bool failed) {
    status_.publish([failed](HostPublishedState& state) { state.screenCaptureFailed = failed; });
}

PipelineAspect HostController::aspect() const {
    const auto& display = aspectFit_.virtualDisplay();
    const auto& application = migration_.application();
    return PipelineAspect{.on = aspectFit_.on(),
                          .scale = aspectFit_.scale(),
                          .applicationDisplayID = application ? std::optional(application->displayID) : std::nullopt,
                          .captureSelected = application && application->captureSelected,
                          .virtualSize = display ? std::optional(display->size) : std::nullopt,
                          .creating = aspectFit_.creationPending(),
                          .restoring = aspectFit_.restorePending()};
}

void HostController::beginPointerChange() {
    if (pointer_.beginChange() && input_) input_->releaseHeldPointerInputs();
}

void HostController::updateInputMapping(const std::function<void(InputMapping&)>& change) {
    if (!input_) return;
    InputMapping mapping = input_->mapping();
    change(mapping);
    input_->setMapping(mapping);
    cursorTicker_->wake();
}

// Main thread. Stored even while nothing streams, so the next pipeline start honours it.
void HostController::setHighRes(bool on) {
    if (on && !dependencies_.components.virtualDisplaysAvailable) return;
    status_.publish([on](HostPublishedState& state) { state.highResEnabled = on; });
    dependencies_.settings->set(StoredHostSettings::kHighResKey, on);
    queue_.async([weak = weak_from_this(), on] {
        if (auto self = weak.lock()) self->applyHighRes(on);
    });
}

// Display aspect fit and window fit choose their own sizes: they pick the mode up at their next start.
void HostController::applyHighRes(bool on) {
    if (on == aspectFit_.highRes()) return;
    aspectFit_.setHighRes(on);
    log(std::string("high-res mode: ") + (on ? "on" : "off"));
    if (aspectFit_.on() || windowFitter_.inPlay()) return;
    if (sessions_->session() && sessions_->session()->authenticated && !sessions_->session()->detachedAt &&
        sessions_->session()->video) {
        pipeline_->stop();
        pipeline_->startIfNeeded();
    }
}

}  // namespace orvanta::host
