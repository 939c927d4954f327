// When the cursor and latency tick runs: every 1/30 s on its grid, the first 0.1 s after the
// start. Once the pointer it reads has stood still for a second, and a pointer watch will tell of
// the next move, the tick parks: it then runs at that news, when the host wakes it for a change of
// its own (a session, a picture, a pause ending), and at a slow pace of its own, for the latency
// line and for the moves that bring no news (a warp by another program); a move found brings back
// the grid. A host whose pointer is still thus wakes a few times a second instead of thirty. On the
// host queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/Clock.h"
#include "base/Executor.h"
#include "platform/PointerWatch.h"

namespace orvanta::host {

class CursorTicker final : public std::enable_shared_from_this<CursorTicker> {
public:
    static constexpr base::Micros kFirstTick{100'000};
    static constexpr base::Micros kInterval{33'333};
    static constexpr int kStillTicksBeforeParking = 30;  // a second of the grid
    // A parked tick's pace: a warp, which brings no news, still shows within a tick or two of it.
    static constexpr base::Micros kParkedInterval{100'000};

    // Runs at `at` and answers whether the pointer it read moved since the read before.
    using Tick = std::function<bool(std::uint64_t at)>;

    // Without a watch the tick never parks.
    CursorTicker(base::Executor& queue, const base::Clock& clock, std::shared_ptr<platform::PointerWatch> watch);
    ~CursorTicker();
    CursorTicker(const CursorTicker&) = delete;
    CursorTicker& operator=(const CursorTicker&) = delete;

    void start(Tick tick);
    // Something that may move the cursor as the devices see it changed: a parked tick runs now and
    // goes back to its grid; a running one waits another second before it parks.
    void wake();
    bool parked() const { return parked_; }
    // The longest time between two ticks of the grid since the last call; a parked spell counts as
    // none, since the grid is stopped on purpose then.
    std::uint64_t takeLargestGap();

private:
    void startGrid();
    void gridTick();
    void park();
    void parkedTick();
    void resume(bool tickNow);

    base::Executor& queue_;
    const base::Clock& clock_;
    std::shared_ptr<platform::PointerWatch> watch_;
    Tick tick_;
    base::TaskHandle timer_;
    bool parked_ = false;
    int stillTicks_ = 0;
    std::uint64_t lastTickAt_ = 0;
    std::uint64_t largestGap_ = 0;
};

}  // namespace orvanta::host
