// The model's presentation side: what happens when the client side appears or goes, and where the
// video surface's input goes; what the host is told of the video area is the viewport reporter's.
#include "client/viewer/ClientModel.h"

namespace orvanta::client {

void ClientModel::surfaceGeometryChanged(const std::shared_ptr<const MeasuredView>& view, bool force) {
    viewport_->surfaceGeometryChanged(view, force);
}

void ClientModel::clientSideDidShow() {
    if (!isLive(connection_->state())) return;
    platform_.main.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->isPresented_ || self->showingConnectScreen_()) return;
        const State state = self->connection_->state();
        if (!isInputState(state)) return;
        self->connection_->sendRequestKeyframe();
        self->log("side: client again, keyframe requested (state " + std::string(ConnectionManager::rawValue(state)) +
                  ")");
    });
}

void ClientModel::clientSideWillHide() {
    viewport_->sideWillHide();
    connection_->input().releaseInput();
}

void ClientModel::handle(const SurfaceInput& input) {
    // Modifier presses are counted even while input is dropped, so the flags follow the keyboard.
    std::optional<KeyEvent> key;
    if (const auto* surfaceKey = std::get_if<SurfaceKey>(&input)) {
        key = keyboard_.translate(*surfaceKey);
        if (!key) return;
    }
    if (!isPresented_ || showingConnectScreen_() || !isInputState(connection_->state()) || localInputSuspended_) return;
    if (const auto* pointer = std::get_if<SurfacePointer>(&input)) {
        const auto& point = pointer->point;
        connection_->input().sendPointer(pointer->action, point ? std::optional(point->x) : std::nullopt,
                                         point ? std::optional(point->y) : std::nullopt, pointer->dx, pointer->dy);
        return;
    }
    routeKey(*key);
}

void ClientModel::routeKey(const KeyEvent& event) {
    using Phase = protocol::KeyInput::Phase;
    if (gameKeyboard_()) {
        if (!connection_->keyboardInputGeneration() || connection_->state() == State::locked) return;
        std::optional<GameKeys::Change> change;
        switch (event.type) {
            case KeyEvent::Type::keyDown:
                if (auto name = gameKeys_.down(event.keyCode, event.isRepeat)) change = {std::move(*name), Phase::down};
                break;
            case KeyEvent::Type::keyUp:
                if (auto name = gameKeys_.up(event.keyCode)) change = {std::move(*name), Phase::up};
                break;
            case KeyEvent::Type::flagsChanged:
                change = gameKeys_.flagsChanged(event.keyCode, event.flags);
                break;
        }
        if (change) {
            connection_->input().sendKey(change->name, event.command(), event.control(), event.option(), event.shift(),
                                         change->phase);
        }
        return;
    }
    if (event.type != KeyEvent::Type::keyDown) return;
    const auto output = KeyMapping::map(event.keyCode, event.flags, event.characters);
    if (!output) return;
    if (const auto* text = std::get_if<KeyMapping::Text>(&*output)) {
        connection_->input().sendText(text->text);
        return;
    }
    const auto& named = std::get<KeyMapping::NamedKey>(*output);
    connection_->input().sendKey(named.name, named.command, named.control, named.option, named.shift);
}

}  // namespace orvanta::client
