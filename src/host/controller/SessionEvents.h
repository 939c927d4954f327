// What the session hub asks of the host around it: what a session's steps do across the host, and
// where the sessions' messages go. On the host queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/controller/HostSession.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

// A session's steps across the host, in the coordinator's order: before the hello's record is
// filled in, after it is, a resume replacing `current` with the waiting connection (which calls
// the hub's replace()), a detach (which calls markDetached() and awaitReturn()) and an end (which
// calls release()); and the controller session's input, begun and ended.
class SessionSteps {
public:
    virtual void sessionStarting(const DeviceRecord& record) = 0;
    virtual void sessionStarted(const std::shared_ptr<HostSession>& session) = 0;
    virtual void resumeSession(const std::shared_ptr<HostSession>& current,
                               const std::shared_ptr<BusyWaiter>& waiter) = 0;
    virtual void detachSession(const std::shared_ptr<HostSession>& session) = 0;
    // Takes the session by value: the hub passes its own slot, which the end clears first.
    virtual void endSession(std::shared_ptr<HostSession> ended, std::optional<std::uint16_t> code,
                            std::string_view reason) = 0;
    virtual void controllerJoined(const std::string& deviceId) = 0;
    virtual void controllerEnded(const std::string& deviceId) = 0;

protected:
    ~SessionSteps() = default;
};

// The sessions' messages: a main session's after its hello (its secrets may be wiped after), one
// that did not decode, and the controller's other than pongs.
class SessionMessages {
public:
    virtual void receive(protocol::ControlMessage& message, const std::shared_ptr<HostSession>& session) = 0;
    virtual void undecodable() = 0;
    virtual void receiveFromController(const protocol::ControlMessage& message,
                                       const std::shared_ptr<ControllerSession>& controller) = 0;

protected:
    ~SessionMessages() = default;
};

}  // namespace orvanta::host
