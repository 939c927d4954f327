// The repeating ticks: housekeeping, whose whole seconds also carry the keep-alive, and the cursor
// and latency tick; and the reaction to a video connection that stopped reading.
#include "base/Json.h"
#include "host/controller/HostController.h"

namespace orvanta::host {
namespace {

constexpr std::int64_t kMigrationEveryTicks = 8;  // 2 s of housekeeping
constexpr std::int64_t kSecondEveryTicks = host::HousekeepingTicker::kTicksPerSecond;
static_assert(host::HostController::kHousekeepingInterval * kSecondEveryTicks ==
              host::HostController::kDisplaySleepPollInterval);
static_assert(host::HostController::kHousekeepingInterval * kSecondEveryTicks ==
              host::HostController::kKeepAliveInterval);

std::optional<std::string> cursorText(double x, double y) {
    auto text = base::writeJsonText(base::Json{{"type", "cursor"}, {"x", x}, {"y", y}});
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace

void HostController::startTimers() {
    std::weak_ptr<HostController> weak = weak_from_this();
    lastLatencyLine_ = now();
    pause_->followDisplaySleep();
    housekeeping_->start([weak](std::int64_t tick) {
        auto self = weak.lock();
        return self && self->housekeepingTick(tick);
    });
    cursorTicker_->start([weak](std::uint64_t at) {
        auto self = weak.lock();
        return self && self->cursorTick(at);
    });
}

void HostController::keepAliveTick() { sessions_->keepAlive(); }

// Answers whether the quarter-second ticks up to the next second may be slept through.
bool HostController::housekeepingTick(std::int64_t tick) {
    checkVideoStall(now());
    refreshAudio();
    if (tick % kMigrationEveryTicks == kMigrationEveryTicks - 1 && aspectFit_.on()) migration_.migrate();
    if ((tick + 1) % kSecondEveryTicks == 0) {
        pause_->pollLock();
        pipeline_->stopIfIdle();
        // Unless the display tells of its sleep, it and a parked cursor are looked at in one wake-up.
        if (dependencies_.control.displaySleep && !pause_->followsDisplaySleep()) pause_->pollDisplaySleep();
        cursorTicker_->runIfParked();
        // Its whole seconds are the keep-alive's: one wake-up for both, the ping last.
        keepAliveTick();
    }
    return housekeepingQuiet();
}

// The quarter-second steps watch frames awaiting their acknowledgement (and the stall history and
// lowered rate the stall check keeps), an audio run still to start, and an arrangement grace's end.
bool HostController::housekeepingQuiet() const {
    return !aspectFit_.stallGraceUntil() && !pipeline_->stallCheckMatters() && !audio_->startAwaited();
}

void HostController::checkVideoStall(std::uint64_t at) {
    if (const auto graceUntil = aspectFit_.stallGraceUntil()) {
        if (at < *graceUntil) return;
        aspectFit_.endStallGrace();
        sender_->rebaseStallClock(at);
        log("stall check resumed after display arrangement change");
    }
    pipeline_->checkStall(at);
}

bool HostController::cursorTick(std::uint64_t at) {
    if (at - lastLatencyLine_ >= kLatencyLineMicros) {
        const std::uint64_t frameAge = pipeline_->takeMaxFrameAge();
        const std::uint64_t inputAge = pointer_.takeMaxInputAge();
        const std::uint64_t tickGap = cursorTicker_->takeLargestGap();
        if (sessions_->session()) {
            log("longuse max_us pointer=" + std::to_string(inputAge) + " capture_to_send=" + std::to_string(frameAge) +
                " host_tick_gap=" + std::to_string(tickGap));
        }
        lastLatencyLine_ = at;
    }
    if (pause_->paused() || !pointer_.ready()) return false;
    return sendCursor(at);
}

// Whether the pointer read moved since the read before.
bool HostController::sendCursor(std::uint64_t at) {
    bool mainTakesPart = sessions_->session() && sessions_->session()->authenticated;
    if (!mainTakesPart && !sessions_->controller()) return false;
    if (!input_) return false;
    const NormalizedCursor cursor = input_->cursorNormalized();
    const bool moved = cursor != lastCursorRead_;
    lastCursorRead_ = cursor;
    if (mainTakesPart && sessions_->session()->deviceKind == DeviceKind::windows) {
        if (!sessions_->session()->detachedAt && sessions_->session()->video &&
            sessions_->session()->control->bytesInFlight() < kCursorStreamMaxInFlightBytes) {
            pipeline_->sendWindowsCursor(cursor, at, *sessions_->session()->control);
        }
        mainTakesPart = false;
        if (!sessions_->controller()) return moved;
    }
    if (!pointer_.takeCursorMove(cursor)) return moved;
    const auto text = cursorText(cursor.x, cursor.y);
    if (!text) return moved;
    if (mainTakesPart) sessions_->session()->control->sendText(*text);
    if (sessions_->controller()) sessions_->controller()->control->sendText(*text);
    return moved;
}

void HostController::handleStage2Stall() {
    if (!sessions_->session() || !sessions_->session()->video) return;
    const std::uint64_t at = now();
    if (const auto graceUntil = aspectFit_.stallGraceUntil(); graceUntil && at < *graceUntil) {
        log("video stall (stage2) ignored: display arrangement change in progress");
        return;
    }
    pipeline_->closeStalledVideo();
}

}  // namespace orvanta::host
