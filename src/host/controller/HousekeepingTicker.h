// When the housekeeping runs: every 0.25 s on a grid laid from its start. A tick may answer that
// the quarter-second steps have nothing to watch (no frame awaits its acknowledgement, no stall
// history or lowered rate counts, no audio retry or arrangement grace waits); the grid then sleeps
// through the quarter points to the next whole second, whose steps are due anyway, until `wake()`
// brings the quarter points back from the next one. Ticks are numbered by their point on the grid,
// slept points included, so the steps of every second and every two seconds keep their times.
// A still host thus wakes once a second for its housekeeping instead of four times. On the host
// queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/Clock.h"
#include "base/Executor.h"

namespace orvanta::host {

class HousekeepingTicker final : public std::enable_shared_from_this<HousekeepingTicker> {
public:
    static constexpr base::Micros kInterval{250'000};
    static constexpr std::int64_t kTicksPerSecond = 4;

    // Runs the tick at grid point `number` (0 for the first, 0.25 s after the start) and answers
    // whether the quarter points up to the next whole second may be slept through.
    using Tick = std::function<bool(std::int64_t number)>;

    HousekeepingTicker(base::Executor& queue, const base::Clock& clock) : queue_(queue), clock_(clock) {}
    ~HousekeepingTicker() { timer_.cancel(); }
    HousekeepingTicker(const HousekeepingTicker&) = delete;
    HousekeepingTicker& operator=(const HousekeepingTicker&) = delete;

    void start(Tick tick);
    // Something for the quarter-second steps to watch began: a sleeping grid runs its next point.
    void wake();
    bool sleeping() const { return sleeping_; }

private:
    std::uint64_t dueAt(std::int64_t number) const;
    // The first point due after now, or after `number` when it is later.
    std::int64_t nextPointFrom(std::int64_t number) const;
    void schedule(std::int64_t number);
    void run(std::int64_t number);

    base::Executor& queue_;
    const base::Clock& clock_;
    Tick tick_;
    std::uint64_t origin_ = 0;
    std::int64_t ran_ = -1;  // the last point run
    base::TaskHandle timer_;
    bool sleeping_ = false;
};

}  // namespace orvanta::host
