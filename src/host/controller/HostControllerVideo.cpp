// The coordinator's side of the media pipeline: its wiring, the pointer's state as runs change,
// and the high-resolution mode.
#include "host/controller/HostController.h"

namespace orvanta::host {

// The pipeline lives as long as the controller; its late hops keep the controller alive while they run.
void HostController::wireMediaPipeline() {
    pipeline_->setLifetime(weak_from_this());
    pipeline_->host = {
        .log = [this](std::string_view line) { log(line); },
        .session = [this] { return session_; },
        .paused = [this] { return paused_; },
        .setStatus = [this](std::string text) { setStatus(std::move(text)); },
        .publishCaptureFailed =
            [this](bool failed) {
                publish([failed](HostPublishedState& state) { state.screenCaptureFailed = failed; });
            },
        .videoChanged = [this] { refreshAudio(); },
        .frameSent = [this] { housekeeping_->wake(); },
    };
    pipeline_->fit = {
        .current = [this] { return windowFitter_.fitted(); },
        .pending = [this] { return windowFitter_.pendingFit(); },
        .generation = [this] { return windowFitter_.generation(); },
        .giveUp =
            [this] {
                windowFitter_.clear(true, true);
                windowFitter_.sendState(false, std::nullopt);
            },
    };
    pipeline_->displays = {
        .aspect =
            [this] {
                const auto& display = aspectFit_.virtualDisplay();
                const auto& application = migration_.application();
                return PipelineAspect{
                    .on = aspectFit_.on(),
                    .scale = aspectFit_.scale(),
                    .applicationDisplayID = application ? std::optional(application->displayID) : std::nullopt,
                    .captureSelected = application && application->captureSelected,
                    .virtualSize = display ? std::optional(display->size) : std::nullopt,
                    .creating = aspectFit_.creationPending(),
                    .restoring = aspectFit_.restorePending()};
            },
        .highRes = [this] { return aspectFit_.highRes(); },
        .physicalCaptureDisplayID = [this] { return aspectFit_.physicalCaptureDisplayID(); },
        .migrateWindows = [this] { migration_.migrate(); },
    };
    pipeline_->input = {
        .pointerReady = [this] { return pointer_.ready(); },
        .beginPointerChange = [this] { beginPointerChange(); },
        .awaitFrame = [this](std::uint16_t generation) { pointer_.awaitFrame(generation); },
        .updateMapping = [this](const std::function<void(InputMapping&)>& change) { updateInputMapping(change); },
        .cursorStreamStarted = [this] { cursorTicker_->wake(); },
    };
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
    publish([on](HostPublishedState& state) { state.highResEnabled = on; });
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
    if (session_ && session_->authenticated && !session_->detachedAt && session_->video) {
        pipeline_->stop();
        pipeline_->startIfNeeded();
    }
}

}  // namespace orvanta::host
