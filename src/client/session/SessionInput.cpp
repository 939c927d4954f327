#include "client/session/SessionInput.h"

#include <utility>

namespace orvanta::client {

std::uint32_t SessionInput::followingInputSeq(std::uint32_t last) {
    auto next = static_cast<std::uint32_t>(last + 1);
    return next <= 1 ? 1 : next;
}

std::uint32_t SessionInput::nextSeq() {
    inputSeq_ = followingInputSeq(inputSeq_);
    return inputSeq_;
}

protocol::PointerInput SessionInput::pointerCancel() {
    protocol::PointerInput cancel;
    cancel.seq = nextSeq();
    cancel.action = "cancel";
    return cancel;
}

void SessionInput::sendPointerCancel() { link_.sendControl(pointerCancel()); }

void SessionInput::sendPointer(std::string action, std::optional<double> x, std::optional<double> y,
                               std::optional<double> dx, std::optional<double> dy,
                               std::optional<std::int64_t> clickState) {
    if (!link_.stage().inputAllowed()) return;
    protocol::PointerInput pointer;
    pointer.seq = nextSeq();
    pointer.action = std::move(action);
    pointer.x = x;
    pointer.y = y;
    pointer.dx = dx;
    pointer.dy = dy;
    pointer.clickState = clickState;
    link_.sendControl(std::move(pointer));
}

void SessionInput::sendKey(std::string name, bool command, bool control, bool option, bool shift,
                           std::optional<protocol::KeyInput::Phase> phase) {
    if (!link_.stage().inputAllowed()) return;
    if (phase) usedKeyPhases_ = true;
    link_.sendControl(protocol::KeyInput{nextSeq(), std::move(name), command, control, option, shift, phase});
}

bool SessionInput::sendText(std::string text) {
    const auto stage = link_.stage();
    if (!stage.inputAllowed() || !stage.hasControlChannel || text.empty()) return false;
    link_.sendControl(protocol::TextInput{nextSeq(), std::move(text)});
    return true;
}

void SessionInput::releaseHeldKeys() {
    if (!takeHeldKeyNames) return;
    for (auto& name : takeHeldKeyNames()) {
        if (!link_.stage().inputAllowed()) continue;
        usedKeyPhases_ = true;
        link_.sendControl(
            protocol::KeyInput{nextSeq(), std::move(name), false, false, false, false, protocol::KeyInput::Phase::up});
    }
}

void SessionInput::releaseInput() {
    releaseHeldKeys();
    if (link_.stage().inputAllowed()) sendPointerCancel();
}

void SessionInput::forgetHeldKeys() {
    if (takeHeldKeyNames) takeHeldKeyNames();
}

bool SessionInput::takeUsedKeyPhases() { return std::exchange(usedKeyPhases_, false); }

}  // namespace orvanta::client
