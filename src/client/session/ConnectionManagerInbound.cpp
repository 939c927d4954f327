// The connection manager's handling of the host's control messages: the welcome and its video
// auth, notices, busy and controller roles; cursor positions and the window and application lists go to
// the parts that publish them.
#include "client/session/ConnectionManager.h"

#include <utility>

namespace orvanta::client {
namespace {

using protocol::ControlMessage;
using State = ConnectionManager::State;

std::string failureText(const protocol::ControlMessageDecodeError& error) { return protocol::describe(error); }

}  // namespace

void ConnectionManager::handleControl(const platform::WebSocketMessage& message, const Generation& generation,
                                      Done done) {
    const auto* text = std::get_if<platform::WebSocketText>(&message);
    if (!text) return done(std::string(describe(ConnectionError::invalidControlMessage)));
    auto decoded = ControlMessage::decode(text->text);
    if (!decoded) {
        if (const auto* envelope = decoded.error().as<protocol::ControlMessageError>();
            envelope && envelope->as<protocol::ControlMessageError::unknownType>()) {
            return done(std::nullopt);
        }
        return done(failureText(decoded.error()));
    }
    const auto& payload = decoded->payload;
    if (const auto* welcome = std::get_if<protocol::Welcome>(&payload)) {
        return handleWelcome(*welcome, generation, std::move(done));
    }
    if (const auto* ping = std::get_if<protocol::Ping>(&payload)) {
        enqueueControl(protocol::Pong{ping->id, ping->t, clock_.uptimeMicros()}, generation);
    } else if (const auto* notice = std::get_if<protocol::Notice>(&payload)) {
        handleNotice(*notice, generation);
    } else if (const auto* error = std::get_if<protocol::ErrorMessage>(&payload)) {
        handleServerError(error->code, error->message, generation);
    } else if (const auto* cursor = std::get_if<protocol::CursorPosition>(&payload)) {
        cursor_.receive(*cursor);
    } else if (const auto* windowState = std::get_if<protocol::WindowState>(&payload)) {
        requests_.receiveWindowState(*windowState);
    } else if (const auto* windowList = std::get_if<protocol::WindowList>(&payload)) {
        requests_.receiveWindowList(*windowList);
    } else if (const auto* appList = std::get_if<protocol::AppList>(&payload)) {
        requests_.receiveAppList(*appList);
    } else if (std::holds_alternative<protocol::Busy>(payload)) {
        handleBusy(generation);
    } else if (std::holds_alternative<protocol::ControllerJoined>(payload)) {
        handleControllerJoined(generation);
    }
    done(std::nullopt);
}

void ConnectionManager::handleWelcome(const protocol::Welcome& welcome, const Generation& generation, Done done) {
    if (welcomed_ || !mediaChannel_) return done(std::string(describe(ConnectionError::unexpectedWelcome)));
    takeoverOnBusy_ = false;
    auto auth = ControlMessage(protocol::Auth{welcome.videoTicket}).jsonString();
    if (!auth) return done("cannot encode auth");
    mediaChannel_->send(platform::WebSocketText{std::move(*auth)},
                        [weak = weak_from_this(), welcome, generation, done = std::move(done)](auto result) {
                            auto self = weak.lock();
                            if (!self) return;
                            if (!result) return done(platform::describe(result.error()));
                            if (self->generation_ == generation) self->welcomeAuthSent(welcome, generation);
                            done(std::nullopt);
                        });
}

void ConnectionManager::welcomeAuthSent(const protocol::Welcome& welcome, const Generation& generation) {
    publish(hostName_, welcome.hostName);
    publish(viewOnly_, welcome.viewOnly.value_or(false));
    welcomed_ = true;
    input_.releaseHeldKeys();
    if (inputAllowed()) input_.sendPointerCancel();
    reconnection_.hostAnswered();
    setState(hostLocked_ ? State::locked : State::connected);
    if (hostStore) hostStore->setLastRole("main", target_.hostEntryId);
    requests_.resendDisplayAspectFit();
    if (audio) {
        audio->startIfOffered(welcome.audio, [weak = weak_from_this(), generation](ControlMessage message) {
            if (auto self = weak.lock()) self->enqueueControl(std::move(message), generation);
        });
    }
    startVideoReader(generation);
    if (onSessionEstablished) onSessionEstablished();
}

void ConnectionManager::handleNotice(const protocol::Notice& notice, const Generation& generation) {
    using protocol::NoticeKind;
    if (notice.kind == NoticeKind::locked) {
        input_.releaseHeldKeys();
        hostLocked_ = true;
        publish(lockMessage_, notice.message);
        setState(State::locked);
    } else if (notice.kind == NoticeKind::unlocked) {
        hostLocked_ = false;
        publish(lockMessage_, std::optional<std::string>());
        setState(welcomed_ ? State::connected : State::connecting);
        if (welcomed_) requests_.resendDisplayAspectFit();
    } else if (notice.kind == NoticeKind::takenOver) {
        wantsConnection_ = false;
        tearDown(false);
        setState(State::takenOver);
    } else if (notice.kind == NoticeKind::viewOnly) {
        input_.releaseHeldKeys();
        if (inputAllowed()) input_.sendPointerCancel();
        publish(viewOnly_, true);
    } else if (notice.kind == NoticeKind::appLaunchFailed) {
        publish(inputNotice_, notice.message);
    } else if (notice.kind == NoticeKind::accessibilityNeeded) {
        publish(inputNotice_, std::optional<std::string>(kAccessibilityNeededMessage));
    }
    (void)generation;
}

void ConnectionManager::handleBusy(const Generation& generation) {
    setState(State::busy);
    reconnection_.hostAnswered();
    if (takeoverOnBusy_) {
        takeoverOnBusy_ = false;
        if (state_ == State::busy) enqueueControl(protocol::TakeOver{}, generation);
        return;
    }
    if (hostStore && hostStore->lastRole(target_.hostEntryId) == "controller") joinAsController();
}

void ConnectionManager::handleControllerJoined(const Generation&) {
    if (!viewOnly_) input_.sendPointerCancel();
    setState(State::controller);
    reconnection_.hostAnswered();
    if (hostStore) hostStore->setLastRole("controller", target_.hostEntryId);
    if (onSessionEstablished) onSessionEstablished();
}

}  // namespace orvanta::client
