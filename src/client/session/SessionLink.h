// What the parts of a client session (its input, its requests) ask of the connection they belong
// to: where the session stands, a way out for their control messages, and a word when something
// they publish changed. The connection manager implements it.
#pragma once

#include <utility>

#include "protocol/ControlMessages.h"

namespace orvanta::client {

// Where the session stands, as its outbound messages check it.
struct SessionStage {
    bool welcomed = false;  // the welcome's video auth went out
    bool controller = false;
    bool viewOnly = false;
    bool hostLocked = false;
    bool hasControlChannel = false;

    bool welcomedOrController() const { return welcomed || controller; }
    bool inputAllowed() const { return !viewOnly && welcomedOrController(); }
    bool operator==(const SessionStage&) const = default;
};

class SessionLink {
public:
    virtual ~SessionLink() = default;
    virtual SessionStage stage() const = 0;
    // Queues a message on the current attempt; without a control channel it is dropped.
    virtual void sendControl(protocol::ControlMessage message) = 0;
    // A value the part publishes changed; the session's observers hear of it.
    virtual void partChanged() = 0;
};

// Stores a value a part publishes; the session's observers hear of a real change only.
template <class T>
void publishPart(SessionLink& link, T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    link.partChanged();
}

}  // namespace orvanta::client
