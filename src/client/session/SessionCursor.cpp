#include "client/session/SessionCursor.h"

namespace orvanta::client {

void SessionCursor::receive(const protocol::CursorPosition& cursor) {
    if (position_ != cursor) {
        position_ = cursor;
        link_.partChanged();
    }
    if (!separateRequested_ || !link_.stage().welcomed) return;
    separate_.receive(cursor);
    publishShape();
}

void SessionCursor::streamConfigured(std::uint16_t gen) {
    if (!separateRequested_) return;
    separate_.configure(gen);
    publishShape();
}

void SessionCursor::reset() {
    separate_ = {};
    publishShape();
    if (!position_) return;
    position_.reset();
    link_.partChanged();
}

void SessionCursor::publishShape() {
    std::optional<protocol::CursorPosition::Shape> shape;
    if (separate_.current && separate_.current->visible) shape = separate_.current->shape;
    if (visibleShape_ == shape) return;
    visibleShape_ = std::move(shape);
    link_.partChanged();
}

}  // namespace orvanta::client
