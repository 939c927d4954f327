// The coordinator's side of pause, unlock and the blackout covers: the component's construction,
// what it asks of the host, what a pause stops and a resume restarts across the host, the user's blackout
// preference, and revocation.
#include "host/controller/HostController.h"

namespace orvanta::host {

std::shared_ptr<PauseControl> HostController::makePauseControl() const {
    const auto& components = dependencies_.components;
    const auto& control = dependencies_.control;
    return std::make_shared<PauseControl>(
        PauseControl::Dependencies{.queue = &queue_,
                                   .main = &main_,
                                   .unlockQueue = control.unlockQueue,
                                   .clock = &clock_,
                                   .unlockEnvironment = components.unlockEnvironment,
                                   .input = components.input,
                                   .blackout = components.blackout,
                                   .displaySleep = control.displaySleep,
                                   .planUnlock = control.planUnlock,
                                   .blackoutEnabled = StoredHostSettings::read(*dependencies_.settings).blackout,
                                   .log = logSink()});
}

void HostController::notify(const protocol::Notice& notice) {
    const auto& session = sessions_->session();
    if (session && session->authenticated) sendControl(*session->control, notice);
}

BlackoutSessionPhase HostController::sessionPhase() const {
    const auto& session = sessions_->session();
    if (!session || !session->authenticated) return BlackoutSessionPhase::none;
    return session->detachedAt ? BlackoutSessionPhase::waitingReturn : BlackoutSessionPhase::connected;
}

void HostController::pauseConcerns() {
    refreshAudio();
    // Only an update still waiting is cancelled: a re-fit owed to a release under way stays owed,
    // and the end of that release hands it to the unlock.
    if (aspectFit_.updateScheduled()) {
        if (sessions_->session()) sessions_->session()->viewportChangedWhilePaused = true;
        aspectFit_.cancelUpdate();
    }
    if (input_) input_->releaseAll();
    pipeline_->stop();
}

void HostController::resumeConcerns() {
    if (sessions_->session() && !sessions_->session()->detachedAt &&
        std::exchange(sessions_->session()->viewportChangedWhilePaused, false)) {
        const FitViewport viewport{sessions_->session()->viewportWidth, sessions_->session()->viewportHeight};
        if (!windowFitter_.requestPendingAt(viewport) && !windowFitter_.updateVideo(viewport)) {
            if (aspectFit_.on()) {
                aspectFit_.scheduleUpdate(*sessions_->session());
            } else if (sessions_->session()->video) {
                pipeline_->stop();
            }
        }
    }
    pipeline_->startIfNeeded();
    refreshAudio();
    cursorTicker_->wake();
}

void HostController::setBlackout(bool enabled) {
    status_.publish([enabled](HostPublishedState& state) { state.blackoutEnabled = enabled; });
    dependencies_.settings->set(StoredHostSettings::kBlackoutKey, enabled);
    queue_.async([weakSelf = weak_from_this(), enabled] {
        if (auto self = weakSelf.lock()) self->pause_->setBlackoutEnabled(enabled);
    });
}

void HostController::revoke(const std::string& deviceId, std::function<void(bool)> completion) {
    queue_.async([weakSelf = weak_from_this(), deviceId, completion = std::move(completion)] {
        if (auto self = weakSelf.lock()) self->revokeOnQueue(deviceId, completion);
    });
}

void HostController::revokeOnQueue(const std::string& deviceId, const std::function<void(bool)>& completion) {
    auto finish = [this, &completion](bool done) {
        if (completion) main_.async([completion, done] { completion(done); });
    };
    if (auto revoked = registry_->revoke(deviceId); !revoked) {
        log("revoke failed: " + describe(revoked.error()));
        return finish(false);
    }
    clipboardChannel_->revoke(deviceId);
    status_.devices(registry_->devices());
    sessions_->revoke(deviceId);
    log("revoked " + Log::field(deviceId));
    finish(true);
}

}  // namespace orvanta::host
