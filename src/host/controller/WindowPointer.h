// Pointer input while the captured picture changes: it stops when a change begins and goes again
// once the device shows the first frame of the generation that followed it, so a click never lands
// on a picture the user has not seen. Also what the cursor tick last sent, and the pointer's
// longest delay for the latency line. On the host queue.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "host/controller/ControlRequests.h"
#include "host/controller/HostControlSeams.h"
#include "host/controller/HostSession.h"

namespace orvanta::host {

class WindowPointer final : public PointerGate {
public:
    // A cursor move smaller than this on both axes is not sent.
    static constexpr double kCursorStep = 0.0005;

    // Pointer input goes (a cancel always does).
    bool ready() const override { return state_ == WindowPointerState::ready; }
    // The picture is about to change; true when pointer input went until now, so what it holds
    // must be released.
    bool beginChange();
    // The change's picture is generation `gen`: pointer input waits for its first frame.
    void awaitFrame(std::uint16_t gen);
    // The device shows generation `gen`'s first frame: the awaited one lets pointer input go again,
    // and the cursor is sent afresh, unless the picture is still settling.
    void frameShown(std::uint16_t gen);
    // The session ended: no picture is awaited.
    void sessionEnded() { state_ = WindowPointerState::ready; }
    // A new session is sent the cursor wherever it is.
    void forgetCursor() { lastCursorSent_.reset(); }
    // Whether `cursor` moved far enough from the last sent position to be sent; if so, it is
    // taken as sent.
    bool takeCursorMove(const NormalizedCursor& cursor);

    // How long a pointer message took from its first byte to its injection.
    void inputAge(std::uint64_t micros) override { maxInputAge_ = std::max(maxInputAge_, micros); }
    // The longest since the last call.
    std::uint64_t takeMaxInputAge() { return std::exchange(maxInputAge_, 0); }

    // Whether another change of the picture is already on its way (a window fit not applied yet,
    // a display being made): the frame shown before it lets nothing go.
    std::function<bool()> settling;

private:
    WindowPointerState state_ = WindowPointerState::ready;
    std::uint16_t awaitedGen_ = 0;  // the generation whose first frame lets pointer input go again
    std::optional<std::pair<double, double>> lastCursorSent_;
    std::uint64_t maxInputAge_ = 0;
};

}  // namespace orvanta::host
