// What the client model's parts ask of it before they act on the session: whether the client side
// shows the session, and whether the session takes input. The model implements it.
#pragma once

namespace orvanta::client {

class SessionGates {
public:
    virtual bool sessionShown() const = 0;  // the client side is presented and shows the session
    virtual bool takesInput() const = 0;    // the session is in an input state

protected:
    ~SessionGates() = default;
};

}  // namespace orvanta::client
