// The housekeeping's schedule on virtual time: its quarter-second grid, sleeping to the whole
// seconds while there is nothing to watch, waking on its point, and a late queue. What the tick
// does is tested on the wire with the controller.
#include "host/controller/HousekeepingTicker.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/ManualExecutor.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using host::HousekeepingTicker;

class HousekeepingTickerTest : public ::testing::Test {
protected:
    HousekeepingTickerTest() {
        startedAt = queue.nowMicros();
        ticker->start([this](std::int64_t number) {
            ticks.push_back({number, queue.nowMicros() - startedAt});
            if (whileTicking) std::exchange(whileTicking, nullptr)();
            return quiet;
        });
    }

    struct Tick {
        std::int64_t number;
        std::uint64_t at;  // after the start
        bool operator==(const Tick&) const = default;
    };

    ManualExecutor queue;
    std::uint64_t startedAt = 0;
    std::shared_ptr<HousekeepingTicker> ticker = std::make_shared<HousekeepingTicker>(queue, queue.clock());
    std::vector<Tick> ticks;
    bool quiet = false;
    std::function<void()> whileTicking;
};

TEST_F(HousekeepingTickerTest, SleepsToTheWholeSecondsWhileQuietAndWakesOnItsGrid) {
    queue.advance(1s);
    EXPECT_EQ(ticks, (std::vector<Tick>{{0, 250'000}, {1, 500'000}, {2, 750'000}, {3, 1'000'000}}));

    // Quiet from the next point: then only the points that end a second run, still numbered as
    // the grid counts them.
    quiet = true;
    ticks.clear();
    queue.advance(2s + 100ms);
    EXPECT_EQ(ticks, (std::vector<Tick>{{4, 1'250'000}, {7, 2'000'000}, {11, 3'000'000}}));
    EXPECT_TRUE(ticker->sleeping());

    // A wake brings back the next quarter point, not an extra tick now.
    quiet = false;
    ticks.clear();
    ticker->wake();
    queue.runUntilIdle();
    EXPECT_TRUE(ticks.empty());
    queue.advance(700ms);
    EXPECT_EQ(ticks, (std::vector<Tick>{{12, 3'250'000}, {13, 3'500'000}, {14, 3'750'000}}));
    EXPECT_FALSE(ticker->sleeping());

    // A quiet quarter point sleeps to its own second's end.
    quiet = true;
    ticks.clear();
    queue.advance(1s + 250ms);
    EXPECT_EQ(ticks, (std::vector<Tick>{{15, 4'000'000}, {19, 5'000'000}}));
}

TEST_F(HousekeepingTickerTest, AWakeDuringATickOrWhileAwakeChangesNothing) {
    quiet = true;
    whileTicking = [this] { ticker->wake(); };
    queue.advance(2s);
    EXPECT_EQ(ticks, (std::vector<Tick>{{0, 250'000}, {3, 1'000'000}, {7, 2'000'000}}));

    quiet = false;
    ticker->wake();
    ticker->wake();
    queue.advance(500ms);
    EXPECT_EQ(ticks.size(), 5u);
    EXPECT_EQ(ticks.back(), (Tick{9, 2'500'000}));
}

TEST_F(HousekeepingTickerTest, ALateQueueSkipsThePointsItMissedAndKeepsTheGrid) {
    whileTicking = [this] { queue.consume(600ms); };
    queue.advance(2s);
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks[0], (Tick{0, 250'000}));
    // The first tick ended at 0.85 s: point 2 (0.75 s) is gone, point 3 (1 s) runs on time.
    EXPECT_EQ(ticks[1], (Tick{3, 1'000'000}));
}

}  // namespace
}  // namespace orvanta::testing
