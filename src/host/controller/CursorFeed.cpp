#include "host/controller/CursorFeed.h"

#include <string>

#include "base/Json.h"

namespace orvanta::host {
namespace {

std::optional<std::string> cursorText(double x, double y) {
    auto text = base::writeJsonText(base::Json{{"type", "cursor"}, {"x", x}, {"y", y}});
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace

bool CursorFeed::tick(std::uint64_t at) {
    latencyLine(at);
    if (sources_.state->paused() || !sources_.pointer->ready()) return false;
    return sendCursor(at);
}

void CursorFeed::latencyLine(std::uint64_t at) {
    if (at - lastLatencyLine_ < kLatencyLineMicros) return;
    const std::uint64_t frameAge = sources_.pipeline->takeMaxFrameAge();
    const std::uint64_t inputAge = sources_.pointer->takeMaxInputAge();
    const std::uint64_t tickGap = sources_.ticker->takeLargestGap();
    if (sources_.sessions->session() && log_) {
        log_("longuse max_us pointer=" + std::to_string(inputAge) + " capture_to_send=" + std::to_string(frameAge) +
             " host_tick_gap=" + std::to_string(tickGap));
    }
    lastLatencyLine_ = at;
}

bool CursorFeed::sendCursor(std::uint64_t at) {
    const auto& session = sources_.sessions->session();
    const auto& controller = sources_.sessions->controller();
    bool mainTakesPart = session && session->authenticated;
    if (!mainTakesPart && !controller) return false;
    if (!sources_.input) return false;
    const NormalizedCursor cursor = sources_.input->cursorNormalized();
    const bool moved = cursor != lastCursorRead_;
    lastCursorRead_ = cursor;
    if (mainTakesPart && session->deviceKind == DeviceKind::windows) {
        if (!session->detachedAt && session->video && session->control->bytesInFlight() < kStreamMaxInFlightBytes) {
            sources_.pipeline->sendWindowsCursor(cursor, at, *session->control);
        }
        mainTakesPart = false;
        if (!controller) return moved;
    }
    if (!sources_.pointer->takeCursorMove(cursor)) return moved;
    const auto text = cursorText(cursor.x, cursor.y);
    if (!text) return moved;
    if (mainTakesPart) session->control->sendText(*text);
    if (controller) controller->control->sendText(*text);
    return moved;
}

}  // namespace orvanta::host
