// The host's pointer as the session publishes it: the last position report and, when the client
// asked for a separate cursor, the shape visible in the stream generation now shown.
#pragma once

#include <cstdint>
#include <optional>

#include "client/session/SeparateCursorState.h"
#include "client/session/SessionLink.h"

namespace orvanta::client {

class SessionCursor {
public:
    explicit SessionCursor(SessionLink& link) : link_(link) {}
    SessionCursor(const SessionCursor&) = delete;
    SessionCursor& operator=(const SessionCursor&) = delete;

    const std::optional<protocol::CursorPosition>& position() const { return position_; }
    const std::optional<protocol::CursorPosition::Shape>& visibleShape() const { return visibleShape_; }

    bool separateRequested() const { return separateRequested_; }
    void setSeparateRequested(bool requested) { separateRequested_ = requested; }

    // One report from the host; the separate cursor follows it once the session is welcomed.
    void receive(const protocol::CursorPosition& cursor);
    // The video switched to stream generation `gen`.
    void streamConfigured(std::uint16_t gen);
    // The attempt ended.
    void reset();

private:
    void publishShape();

    SessionLink& link_;
    std::optional<protocol::CursorPosition> position_;
    std::optional<protocol::CursorPosition::Shape> visibleShape_;
    SeparateCursorState separate_;
    bool separateRequested_ = false;
};

}  // namespace orvanta::client
