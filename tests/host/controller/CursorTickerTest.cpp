// The cursor tick's schedule on virtual time: its grid, parking once the pointer is still, and
// what brings it back. What the tick does is tested on the wire with the controller.
#include "host/controller/CursorTicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/FakePointerWatch.h"
#include "support/ManualExecutor.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using host::CursorTicker;

class CursorTickerTest : public ::testing::Test {
protected:
    std::shared_ptr<CursorTicker> start(std::shared_ptr<platform::PointerWatch> with) {
        auto ticker = std::make_shared<CursorTicker>(queue, queue.clock(), std::move(with));
        startedAt = queue.nowMicros();
        ticker->start([this](std::uint64_t at) {
            ticks.push_back(at - startedAt);
            return moving;
        });
        return ticker;
    }
    // Ticks in [from, to) after the start, in microseconds.
    long ticksBetween(std::uint64_t from, std::uint64_t to) const {
        return std::ranges::count_if(ticks, [&](std::uint64_t at) { return at >= from && at < to; });
    }
    void parkAfterAStillSecond(const std::shared_ptr<CursorTicker>& ticker) {
        moving = false;
        queue.advance(CursorTicker::kFirstTick + CursorTicker::kStillTicksBeforeParking * CursorTicker::kInterval);
        ASSERT_TRUE(ticker->parked());
        ticks.clear();
    }

    ManualExecutor queue;
    std::uint64_t startedAt = 0;
    std::shared_ptr<FakePointerWatch> watch = std::make_shared<FakePointerWatch>();
    std::vector<std::uint64_t> ticks;
    bool moving = true;
};

TEST_F(CursorTickerTest, RunsOnItsGridWhileThePointerMovesAndParksAfterAStillSecond) {
    auto ticker = start(watch);
    queue.advance(2s);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front(), 100'000u);
    EXPECT_EQ(ticks.size(), 1u + (2'000'000 - 100'000) / 33'333);
    EXPECT_FALSE(watch->waiting());

    // Thirty still ticks, then only the parked pace until the pointer moves.
    moving = false;
    const auto stillFrom = queue.nowMicros() - startedAt;
    queue.advance(1s + 50ms);
    EXPECT_TRUE(ticker->parked());
    EXPECT_TRUE(watch->waiting());
    EXPECT_EQ(ticksBetween(stillFrom, queue.nowMicros() - startedAt), CursorTicker::kStillTicksBeforeParking);
    ticks.clear();
    queue.advance(10s);
    EXPECT_EQ(ticks.size(), 10'000'000u / CursorTicker::kParkedInterval.count());
    ticks.clear();

    // The move's news runs a tick at once and brings the grid back.
    moving = true;
    watch->move();
    queue.runUntilIdle();
    const auto resumedAt = queue.nowMicros() - startedAt;
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks.front(), resumedAt);
    EXPECT_FALSE(ticker->parked());
    queue.advance(1s);
    EXPECT_EQ(ticksBetween(resumedAt + 1, resumedAt + 1'000'000), 30);
}

// A warp brings no news: the parked pace finds it, within one of its ticks, and brings the grid
// back, so that further warps show within a tick or two of the grid.
TEST_F(CursorTickerTest, ParkedItKeepsLookingAtASlowPaceAndAMoveFoundThereBringsTheGridBack) {
    auto ticker = start(watch);
    parkAfterAStillSecond(ticker);
    queue.advance(CursorTicker::kParkedInterval);
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_TRUE(ticker->parked());

    moving = true;  // a warp: no news came
    const std::uint64_t warpedAt = queue.nowMicros() - startedAt;
    queue.advance(CursorTicker::kParkedInterval);
    ASSERT_GE(ticks.size(), 2u);
    const std::uint64_t foundAt = ticks[1];
    EXPECT_LE(foundAt - warpedAt, std::uint64_t(CursorTicker::kParkedInterval.count()));
    EXPECT_FALSE(ticker->parked());
    EXPECT_FALSE(watch->waiting());
    queue.advance(1s);
    EXPECT_EQ(ticksBetween(foundAt + 1, foundAt + 1'000'001), 30) << "the grid's pace, the slow one gone";
}

TEST_F(CursorTickerTest, AWakeRunsAParkedTickAtOnceAndKeepsARunningOneAnotherSecond) {
    auto ticker = start(watch);
    parkAfterAStillSecond(ticker);
    ticker->wake();
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_FALSE(ticker->parked());

    // Half a second still, a wake, then the full still second again before it parks.
    queue.advance(500ms);
    ticker->wake();
    queue.advance(CursorTicker::kInterval * (CursorTicker::kStillTicksBeforeParking - 1));
    EXPECT_FALSE(ticker->parked());
    queue.advance(CursorTicker::kInterval);
    EXPECT_TRUE(ticker->parked());
}

TEST_F(CursorTickerTest, WithoutAWatchThatCanTellTheGridNeverStops) {
    watch->available = false;
    for (const auto& with :
         {std::shared_ptr<platform::PointerWatch>(), std::shared_ptr<platform::PointerWatch>(watch)}) {
        ticks.clear();
        moving = false;
        auto ticker = start(with);
        queue.advance(3s);
        EXPECT_FALSE(ticker->parked());
        EXPECT_EQ(ticksBetween(2'000'000, 3'000'000), 30);
    }
}

TEST_F(CursorTickerTest, TheLargestGapIsBetweenGridTicksAndAParkedSpellCountsNone) {
    auto ticker = start(watch);
    queue.advance(200ms);
    EXPECT_EQ(ticker->takeLargestGap(), 100'000u);  // the first tick counts from the start
    queue.advance(200ms);
    EXPECT_EQ(ticker->takeLargestGap(), 33'333u);
    queue.async([&] { queue.consume(120ms); });  // a busy queue delays the next tick
    queue.advance(200ms);
    EXPECT_GE(ticker->takeLargestGap(), 120'000u);

    parkAfterAStillSecond(ticker);
    queue.advance(5s);
    moving = true;
    watch->move();
    queue.runUntilIdle();
    queue.advance(200ms);
    EXPECT_EQ(ticker->takeLargestGap(), 33'333u);
}

TEST_F(CursorTickerTest, AParkedTickerThatGoesLetsGoOfTheWatch) {
    auto ticker = start(watch);
    parkAfterAStillSecond(ticker);
    EXPECT_TRUE(watch->waiting());
    ticker.reset();
    EXPECT_FALSE(watch->waiting());
}

}  // namespace
}  // namespace orvanta::testing
