// What the connection manager sends itself: the ordered control sending of the current attempt, on
// which its parts' messages go out too, and the requests that go with the session's role and state.
#include "client/session/ConnectionManager.h"

#include <utility>

#include "client/session/ControlSendChain.h"

namespace orvanta::client {
namespace {

using protocol::ControlMessage;
using State = ConnectionManager::State;

}  // namespace

void ConnectionManager::enqueueControl(ControlMessage message, const Generation& generation) {
    if (generation != generation_ || !control_) return;
    if (!sendTail_) {
        std::weak_ptr<ConnectionManager> weak = weak_from_this();
        sendTail_ = ControlSendChain::create(main_, control_);
        // A torn-down attempt's key releases may still leave while it drains.
        sendTail_->allows = [weak](const Generation& messageGeneration) {
            auto self = weak.lock();
            return self &&
                   (messageGeneration == self->generation_ || self->drainingKeySessions_.contains(messageGeneration));
        };
        sendTail_->onFailure = [weak](std::string failure, const Generation& messageGeneration) {
            if (auto self = weak.lock()) self->transportFailed(failure, messageGeneration);
        };
    }
    sendTail_->enqueue(std::move(message), generation);
}

void ConnectionManager::sendControl(ControlMessage message) { enqueueControl(std::move(message), generation_); }

void ConnectionManager::sendRequestKeyframe() {
    if (welcomed_) enqueueControl(protocol::RequestKeyframe{}, generation_);
}

bool ConnectionManager::sendUnlock(std::string password) {
    if (!target_.allowsUnlock() || !welcomed_ || state_ != State::locked) return false;
    if (!protocol::UnlockRequest::isAcceptable(password)) return false;
    publish(lockMessage_, std::optional<std::string>());
    enqueueControl(protocol::UnlockRequest{std::move(password)}, generation_);
    return true;
}

void ConnectionManager::takeOver() {
    if (state_ == State::busy) enqueueControl(protocol::TakeOver{}, generation_);
}

void ConnectionManager::joinAsController() {
    if (state_ == State::busy && !viewOnly_) enqueueControl(protocol::JoinController{}, generation_);
}

void ConnectionManager::promoteToMain() {
    if (state_ != State::controller) return;
    takeoverOnBusy_ = true;
    wantsConnection_ = true;
    startConnection(false);
}

bool ConnectionManager::launchApp(const protocol::AppListEntry& entry) {
    if (!requests_.mayLaunch(entry)) return false;
    publish(inputNotice_, std::optional<std::string>());
    enqueueControl(protocol::LaunchAppRequest{entry.bundleId}, generation_);
    return true;
}

void ConnectionManager::reportDecodeError() {
    if (!welcomed_) return;
    setState(State::decodeError);
    video_.flushStream();
    if (!welcomed_) return;
    enqueueControl(protocol::RequestKeyframe{}, generation_);
}

}  // namespace orvanta::client
