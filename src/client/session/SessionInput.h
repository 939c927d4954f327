// The session's input messages: pointer, key and text input numbered in one sequence that runs on
// across connections, and the release of the keys the interface holds down. Used on the main
// executor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/session/SessionLink.h"

namespace orvanta::client {

class SessionInput {
public:
    explicit SessionInput(SessionLink& link) : link_(link) {}
    SessionInput(const SessionInput&) = delete;
    SessionInput& operator=(const SessionInput&) = delete;

    // Input sequence numbers run 1 ... 4294967295 and then 1 again; 0 is never sent.
    static std::uint32_t followingInputSeq(std::uint32_t last);

    // Hands over, and forgets, the names of the keys the interface holds down.
    std::function<std::vector<std::string>()> takeHeldKeyNames;

    void sendPointer(std::string action, std::optional<double> x = {}, std::optional<double> y = {},
                     std::optional<double> dx = {}, std::optional<double> dy = {},
                     std::optional<std::int64_t> clickState = {});
    void sendKey(std::string name, bool command, bool control, bool option, bool shift,
                 std::optional<protocol::KeyInput::Phase> phase = {});
    bool sendText(std::string text);
    // Sends a key release for each held key while input is allowed; the keys are forgotten either way.
    void releaseHeldKeys();
    void releaseInput();

    // A numbered pointer cancel; sendPointerCancel() queues one whatever the stage.
    protocol::PointerInput pointerCancel();
    void sendPointerCancel();
    // Forgets the held keys without a word to the host.
    void forgetHeldKeys();
    // Whether key phases went out since the last call.
    bool takeUsedKeyPhases();

private:
    std::uint32_t nextSeq();

    SessionLink& link_;
    std::uint32_t inputSeq_ = 0;
    bool usedKeyPhases_ = false;
};

}  // namespace orvanta::client
