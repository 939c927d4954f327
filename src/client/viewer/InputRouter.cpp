#include "client/viewer/InputRouter.h"

namespace orvanta::client {

void InputRouter::setGameKeyboard(bool on) {
    if (gameKeyboard_.assign(on)) connection_.input().releaseInput();
}

std::vector<std::string> InputRouter::takeHeldKeyNames() {
    // The host lets go of every key, so no modifier counts as held here any more either.
    keyboard_.reset();
    return gameKeys_.takeHeldNames();
}

void InputRouter::handle(const SurfaceInput& input) {
    // Modifier presses are counted even while input is dropped, so the flags follow the keyboard.
    std::optional<KeyEvent> key;
    if (const auto* surfaceKey = std::get_if<SurfaceKey>(&input)) {
        key = keyboard_.translate(*surfaceKey);
        if (!key) return;
    }
    if (!gates_.sessionShown() || !gates_.takesInput() || localInputSuspended_) return;
    if (const auto* pointer = std::get_if<SurfacePointer>(&input)) {
        const auto& point = pointer->point;
        connection_.input().sendPointer(pointer->action, point ? std::optional(point->x) : std::nullopt,
                                        point ? std::optional(point->y) : std::nullopt, pointer->dx, pointer->dy);
        return;
    }
    routeKey(*key);
}

void InputRouter::routeKey(const KeyEvent& event) {
    if (gameKeyboard_()) return routeGameKey(event);
    if (event.type != KeyEvent::Type::keyDown) return;
    const auto output = KeyMapping::map(event.keyCode, event.flags, event.characters);
    if (!output) return;
    if (const auto* text = std::get_if<KeyMapping::Text>(&*output)) {
        connection_.input().sendText(text->text);
        return;
    }
    const auto& named = std::get<KeyMapping::NamedKey>(*output);
    connection_.input().sendKey(named.name, named.command, named.control, named.option, named.shift);
}

void InputRouter::routeGameKey(const KeyEvent& event) {
    using Phase = protocol::KeyInput::Phase;
    if (!connection_.keyboardInputGeneration() || connection_.state() == ConnectionManager::State::locked) return;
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
        connection_.input().sendKey(change->name, event.command(), event.control(), event.option(), event.shift(),
                                    change->phase);
    }
}

}  // namespace orvanta::client
