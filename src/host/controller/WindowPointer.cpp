#include "host/controller/WindowPointer.h"

#include <cmath>

namespace orvanta::host {

bool WindowPointer::beginChange() {
    const bool wasReady = ready();
    state_ = WindowPointerState::changing;
    return wasReady;
}

void WindowPointer::awaitFrame(std::uint16_t gen) {
    state_ = WindowPointerState::awaitingFrame;
    awaitedGen_ = gen;
}

void WindowPointer::frameShown(std::uint16_t gen) {
    if (state_ != WindowPointerState::awaitingFrame || awaitedGen_ != gen) return;
    if (settling && settling()) return;
    state_ = WindowPointerState::ready;
    lastCursorSent_.reset();
}

bool WindowPointer::takeCursorMove(const NormalizedCursor& cursor) {
    if (lastCursorSent_ && std::abs(cursor.x - lastCursorSent_->first) < kCursorStep &&
        std::abs(cursor.y - lastCursorSent_->second) < kCursorStep) {
        return false;
    }
    lastCursorSent_ = {cursor.x, cursor.y};
    return true;
}

}  // namespace orvanta::host
