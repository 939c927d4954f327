// The repeating ticks: housekeeping, whose whole seconds also carry the keep-alive, and the cursor
// feed's tick; and the reaction to a video connection that stopped reading.
#include "host/controller/HostController.h"

namespace orvanta::host {
namespace {

constexpr std::int64_t kMigrationEveryTicks = 8;  // 2 s of housekeeping
constexpr std::int64_t kSecondEveryTicks = HousekeepingTicker::kTicksPerSecond;
static_assert(HousekeepingTicker::kInterval * kSecondEveryTicks == PauseControl::kDisplaySleepPollInterval);
static_assert(HousekeepingTicker::kInterval * kSecondEveryTicks == SessionHub::kKeepAliveInterval);

}  // namespace

void HostController::startTimers() {
    std::weak_ptr<HostController> weak = weak_from_this();
    cursorFeed_.start(now());
    pause_->followDisplaySleep();
    housekeeping_->start([weak](std::int64_t tick) {
        auto self = weak.lock();
        return self && self->housekeepingTick(tick);
    });
    cursorTicker_->start([weak](std::uint64_t at) {
        auto self = weak.lock();
        return self && self->cursorFeed_.tick(at);
    });
}

// Answers whether the quarter-second ticks up to the next second may be slept through.
bool HostController::housekeepingTick(std::int64_t tick) {
    checkVideoStall(now());
    refreshAudio();
    if (tick % kMigrationEveryTicks == kMigrationEveryTicks - 1 && aspectFit_.on()) migration_.migrate();
    if ((tick + 1) % kSecondEveryTicks == 0) {
        pause_->pollLock();
        pipeline_->stopIfIdle();
        // Unless the display tells of its sleep, it is looked at once a second.
        if (dependencies_.control.displaySleep && !pause_->followsDisplaySleep()) pause_->pollDisplaySleep();
        // Its whole seconds are the keep-alive's: one wake-up for both, the ping last.
        sessions_->keepAlive();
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
