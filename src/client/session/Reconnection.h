// When the client tries a host again after a transport failure, and what the host's refusal of the
// credentials means: the backoff of the attempts, the give-up before the host ever answered, and a
// "revoked" close that turns a later refusal into this device's removal.
#pragma once

#include <cstdint>
#include <optional>

#include "base/Executor.h"

namespace orvanta::client {

class Reconnection {
public:
    // A connection the user asked for: nothing has been answered or refused yet.
    void newSession() {
        answered_ = false;
        revokedClose_ = false;
        attempt_ = 0;
    }
    // A frame was shown or a reconnect was asked for: the backoff starts again.
    void restartBackoff() { attempt_ = 0; }
    // The host took this device's credentials (welcome, busy or controllerJoined).
    void hostAnswered() {
        answered_ = true;
        revokedClose_ = false;
    }
    // A channel of the current attempt closed with the peer's `code`.
    void noteClose(std::optional<std::uint16_t> code);
    // The host closed a channel as "revoked" since it last took the credentials: its refusal of
    // them on the retry means this device was removed, not that the credentials are wrong.
    bool revokedClose() const { return revokedClose_; }
    // A host that never answered is given up after a few attempts.
    bool givesUp() const;
    // The wait before the next attempt, which it counts.
    base::Micros nextDelay();

private:
    int attempt_ = 0;
    bool answered_ = false;
    bool revokedClose_ = false;
};

}  // namespace orvanta::client
