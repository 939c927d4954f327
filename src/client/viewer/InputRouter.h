// Where the video surface's input goes: pointer input as it comes, keys mapped to text or named keys,
// or, with the game keyboard on, keys going down and up. Input is dropped while the session is not
// shown or takes none, and while the debug automation suspends local input. Used on the main
// executor.
#pragma once

#include <string>
#include <vector>

#include "base/Published.h"
#include "client/session/ConnectionManager.h"
#include "client/viewer/KeyMapping.h"
#include "client/viewer/SessionGates.h"
#include "client/viewer/SurfaceInput.h"

namespace orvanta::client {

class InputRouter {
public:
    // `connection` and `gates` outlive the router.
    InputRouter(ConnectionManager& connection, const SessionGates& gates) : connection_(connection), gates_(gates) {}
    InputRouter(const InputRouter&) = delete;
    InputRouter& operator=(const InputRouter&) = delete;

    const base::Published<bool>& gameKeyboard() const { return gameKeyboard_; }
    // A change releases held input.
    void setGameKeyboard(bool on);
    // Only the debug automation suspends local input.
    void setLocalInputSuspended(bool suspended) { localInputSuspended_ = suspended; }
    const GameKeys& gameKeys() const { return gameKeys_; }

    void handle(const SurfaceInput& input);
    // The host lets go of every key: the held game keys' names, forgotten here with every modifier.
    std::vector<std::string> takeHeldKeyNames();

private:
    void routeKey(const KeyEvent& event);
    void routeGameKey(const KeyEvent& event);

    ConnectionManager& connection_;
    const SessionGates& gates_;
    base::Published<bool> gameKeyboard_{false};
    bool localInputSuspended_ = false;
    GameKeys gameKeys_;
    KeyboardState keyboard_;
};

}  // namespace orvanta::client
