#include "host/controller/CursorTicker.h"

#include <algorithm>
#include <utility>

#include "host/controller/QueueHop.h"

namespace orvanta::host {

CursorTicker::CursorTicker(base::Executor& queue, const base::Clock& clock,
                           std::shared_ptr<platform::PointerWatch> watch)
    : queue_(queue), clock_(clock), watch_(std::move(watch)) {}

// A watch outlives the ticker: its handler must not run for a ticker that is gone.
CursorTicker::~CursorTicker() {
    timer_.cancel();
    if (parked_) watch_->cancel();
}

void CursorTicker::start(Tick tick) {
    tick_ = std::move(tick);
    lastTickAt_ = clock_.uptimeMicros();
    timer_ = queue_.asyncAfter(kFirstTick, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->gridTick();
        if (!self->parked_) self->startGrid();
    });
}

void CursorTicker::startGrid() {
    timer_ = queue_.repeating(kInterval, [weak = weak_from_this()] {
        if (auto alive = weak.lock()) alive->gridTick();
    });
}

void CursorTicker::gridTick() {
    const std::uint64_t at = clock_.uptimeMicros();
    largestGap_ = std::max(largestGap_, at - lastTickAt_);
    lastTickAt_ = at;
    stillTicks_ = tick_(at) ? 0 : stillTicks_ + 1;
    if (stillTicks_ >= kStillTicksBeforeParking) park();
}

void CursorTicker::park() {
    if (!watch_) return;
    const auto news = hopToQueue<>(queue_, weak_from_this(), [](CursorTicker& self) { self.resume(true); });
    if (!watch_->notifyOnce(news)) {
        watch_.reset();  // it cannot tell: the grid goes on
        return;
    }
    parked_ = true;
    timer_.cancel();
    timer_ = queue_.repeating(kParkedInterval, [weak = weak_from_this()] {
        if (auto alive = weak.lock()) alive->parkedTick();
    });
}

// Not a tick of the grid: the time since the last one is no gap.
void CursorTicker::parkedTick() {
    if (tick_(clock_.uptimeMicros())) resume(false);
}

// The grid starts again from a tick made now, unless the caller just made one.
void CursorTicker::resume(bool tickNow) {
    if (!parked_) return;
    parked_ = false;
    stillTicks_ = 0;
    timer_.cancel();
    watch_->cancel();
    lastTickAt_ = clock_.uptimeMicros();
    if (tickNow) tick_(lastTickAt_);
    startGrid();
}

void CursorTicker::wake() {
    if (parked_) {
        resume(true);
    } else {
        stillTicks_ = 0;
    }
}

std::uint64_t CursorTicker::takeLargestGap() { return std::exchange(largestGap_, 0); }

}  // namespace orvanta::host
