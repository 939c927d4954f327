// The coordinator's side of system audio: when it is wanted, where it goes, the welcome's offer.
#include "host/controller/HostController.h"

namespace orvanta::host {

void HostController::wireSystemAudio() {
    audio_ = std::make_shared<SystemAudio>(queue_, clock_, dependencies_.components.media);
    // A run's answers may come after the controller is gone: the callbacks hold it weakly.
    const std::weak_ptr<HostController> weak = weak_from_this();
    audio_->wanted = [weak] {
        auto self = weak.lock();
        return self && self->audioWanted();
    };
    audio_->connection = [weak]() -> std::shared_ptr<WebSocketConnection> {
        auto self = weak.lock();
        return self && self->sessions_->session() ? self->sessions_->session()->video : nullptr;
    };
    audio_->publishSending = [weak](bool sending) {
        if (auto self = weak.lock()) self->status_.audioSending(sending);
    };
    audio_->log = [weak](std::string_view line) {
        if (auto self = weak.lock()) self->log(line);
    };
}

void HostController::refreshAudio() { audio_->refresh(); }

bool HostController::audioWanted() const {
    return sessions_->session() && sessions_->session()->authenticated && sessions_->session()->audioRequested &&
           !sessions_->session()->detachedAt && sessions_->session()->video && sender_->hasConnection() &&
           !pause_->paused();
}

// The session's kind was read from the hello: `other` is exactly a client text other than the
// desktop and Android clients.
std::optional<protocol::AudioFormat> HostController::audioOffer(const HostSession& session) {
    return SystemAudio::offer(session.deviceKind);
}

}  // namespace orvanta::host
