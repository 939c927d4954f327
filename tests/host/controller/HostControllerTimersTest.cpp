// The housekeeping and cursor timers on virtual time, with devices that reach the controller
// through its own listener. The keep-alive's ticks are tested with the session hub.
#include <thread>

#include "HostControllerDispatchSupport.h"
#include "support/FakePointerWatch.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

class HostTimersTest : public HostDispatchWireTest {
protected:
    void SetUp() override {
        startListening();
        startedAt = queue.nowMicros();
    }

    // Virtual time passes in housekeeping steps, the display work they start done at once and the
    // device answering each ping, so the session is not ended as silent.
    void passAnswering(const WireDevice& device, std::chrono::microseconds delta) {
        while (delta > 0us) {
            const auto step = std::min<std::chrono::microseconds>(delta, host::HousekeepingTicker::kInterval);
            advance(step);
            delta -= step;
            settleDisplays();
            if (queue.nowMicros() - lastPong >= 1'000'000 || delta == 0us) {
                deliver(device, textOf(protocol::Pong{.t = queue.nowMicros()}));
                lastPong = queue.nowMicros();
            }
        }
    }
    std::uint64_t lastPong = 0;

    void settleDisplays() {
        while (fakes.displays->queue.runUntilIdle() + queue.runUntilIdle() > 0) {
        }
    }

    // Display aspect fit asked for at the device's viewport: the virtual display is made and
    // promoted to main, which holds the stall checks back for the arrangement's grace. Returns the
    // time of the promotion, to within one of the 50 ms steps taken.
    std::uint64_t promoteAspectDisplay(const WireDevice& device) {
        deliver(device, textOf(protocol::DisplayAspectFitRequest{true, 1024, 768, std::nullopt}));
        for (int step = 0; step < 40 && !logged(kPromoted); ++step) {
            advance(host::HousekeepingTicker::kInterval / 5);
            settleDisplays();
        }
        EXPECT_TRUE(logged(kPromoted));
        return queue.nowMicros();
    }
    static constexpr std::string_view kPromoted = "display aspect fit: promoted virtual display id=100 to main";

    long countLines(std::string_view prefix) const {
        return std::ranges::count_if(logs, [prefix](const auto& line) { return line.starts_with(prefix); });
    }

    std::uint64_t startedAt = 0;
};

TEST_F(HostTimersTest, ChecksStallsEveryQuarterSecondExceptDuringTheArrangementGrace) {
    advance(500ms);
    EXPECT_EQ(fakes.sender->stallChecks, (std::vector<std::uint64_t>{startedAt + 250'000, startedAt + 500'000}));

    auto device = connectDevice("dev-1", {}, [](protocol::Hello& hello) { hello.viewport = {1024, 768}; });
    auto video = stream(device);
    const auto promotedAt = promoteAspectDisplay(device);
    fakes.log->clear();
    fakes.sender->stallChecks.clear();
    passAnswering(device, 3s + host::HousekeepingTicker::kInterval);
    // No check until the grace's end; the first after it rebases the stall clock.
    ASSERT_FALSE(fakes.sender->stallChecks.empty());
    const auto resumedAt = fakes.sender->stallChecks.front();
    EXPECT_GE(resumedAt, promotedAt + 3'000'000 - host::HousekeepingTicker::kInterval.count());
    EXPECT_LT(resumedAt, promotedAt + 3'000'000 + host::HousekeepingTicker::kInterval.count());
    const auto rebase = std::ranges::find(*fakes.log, "sender.rebaseStallClock " + std::to_string(resumedAt));
    ASSERT_NE(rebase, fakes.log->end());
    EXPECT_EQ(*std::next(rebase), "sender.checkStall");
    EXPECT_EQ(std::ranges::count_if(*fakes.log, [](const auto& call) { return call.starts_with("sender.rebase"); }), 1);
    EXPECT_TRUE(logged("stall check resumed after display arrangement change"));
}

TEST_F(HostTimersTest, BusyQueueRunsOneHousekeepingTickForTheBacklog) {
    advance(250ms);
    queue.async([&] { queue.consume(1s); });
    advance(250ms);
    // Ticks due at 0.5, 0.75, 1.0 and 1.25 s merged into one.
    EXPECT_EQ(fakes.sender->stallChecks.size(), 2u);
}

// The host queue held up for six seconds (a synchronous hop, a stopped process) pinged nobody:
// the device that answered every ping before is not ended by the tick after it, only by its own
// silence from then on.
TEST_F(HostTimersTest, AHeldUpHostQueueDoesNotEndTheSessionAsSilent) {
    auto device = connectDevice();
    passAnswering(device, 2s);
    queue.async([&] { queue.consume(6s); });
    advance(0us);  // the stall, and the tick it held back
    advance(host::SessionHub::kKeepAliveInterval);
    EXPECT_FALSE(logged("session ended: control timeout"));
    endSessionBySilence();
}

TEST_F(HostTimersTest, PollsTheLockStateEverySecondAndPausesOnChange) {
    fakes.unlock->locked = true;
    advance(750ms);
    EXPECT_EQ(fakes.unlock->reads, 0);
    advance(250ms);
    EXPECT_EQ(fakes.unlock->reads, 1);
    EXPECT_EQ(logs.back(), "paused (lock or display sleep)");

    fakes.unlock->locked = std::nullopt;  // unreadable: nothing changes
    advance(1s);
    EXPECT_EQ(fakes.unlock->reads, 2);
    EXPECT_EQ(countLines("resumed"), 0);
    fakes.unlock->locked = false;
    advance(1s);
    EXPECT_EQ(countLines("resumed"), 1);
    EXPECT_EQ(countLines("paused"), 1);
}

TEST_F(HostTimersTest, StageTwoStallClosesOnlyTheVideoAndTheIdleCaptureStopsAfterFifteenSeconds) {
    auto device = connectDevice("dev-1", {}, [](protocol::Hello& hello) { hello.viewport = {1024, 768}; });
    auto video = stream(device);
    promoteAspectDisplay(device);
    finishCapture();  // the virtual display's
    const auto capture = media().capture();
    fakes.log->clear();

    fakes.sender->onStage2Stall();
    EXPECT_TRUE(logged("video stall (stage2) ignored: display arrangement change in progress"));
    EXPECT_TRUE(stillOpen(*video));
    passAnswering(device, 3s + host::HousekeepingTicker::kInterval);  // the grace ends

    const auto stalledAt = queue.nowMicros();
    fakes.sender->onStage2Stall();
    EXPECT_EQ(await([&] { return video->nextClose(); }), (std::pair<int, std::string>{4001, "stalled"}));
    EXPECT_EQ(std::ranges::count(*fakes.log, "sender.detach"), 1);
    EXPECT_TRUE(capture->isRunning);
    EXPECT_TRUE(stillServed(device));  // only the video went

    passAnswering(device, std::chrono::microseconds(stalledAt + 15'000'000 - queue.nowMicros()));
    EXPECT_TRUE(capture->isRunning);  // the poll at exactly 15 s keeps it
    passAnswering(device, 1s);
    EXPECT_FALSE(capture->isRunning);
    EXPECT_TRUE(logged("capture stopped (no video for 15s)"));
    EXPECT_EQ(std::ranges::count(*fakes.log, "encoder.invalidate"), 1);
    passAnswering(device, 20s);  // stopped once
    EXPECT_EQ(std::ranges::count(logs, "capture stopped (no video for 15s)"), 1);
}

TEST_F(HostTimersTest, ForcedKeyframesHopToTheQueue) {
    auto device = connectDevice();
    auto video = stream(device);
    fakes.log->clear();
    std::thread other([&] { fakes.sender->onForceKeyframe(); });
    other.join();
    EXPECT_TRUE(fakes.log->empty());
    ASSERT_TRUE(drive([&] { return !fakes.log->empty(); }));
    EXPECT_EQ(*fakes.log, (std::vector<std::string>{"encoder.forceKeyframe", "capture.repeatLastFrame"}));
}

TEST_F(HostTimersTest, CursorMovesOfHalfAThousandthAreSent) {
    auto main = connectDevice("dev-1");
    auto peer = joinAsController("dev-2");
    fakes.input->cursor = {0, 0, true};
    advance(100ms);
    EXPECT_EQ(await([&] { return peer->nextText("cursor"); }),
              (base::Json{{"type", "cursor"}, {"x", 0.0}, {"y", 0.0}}));
    fakes.input->cursor = {0.0004, 0.0004, false};
    advance(100ms);
    fakes.input->cursor = {0.0005, 0.0004, true};
    advance(100ms);
    // The next message is the 0.0005 move: the 0.0004 one sent nothing.
    EXPECT_EQ(await([&] { return peer->nextText("cursor"); }),
              (base::Json{{"type", "cursor"}, {"x", 0.0005}, {"y", 0.0004}}));
}

TEST_F(HostTimersTest, CursorIsReadOnlyWhenSomeoneTakesPart) {
    {
        auto unauthenticated = connect(R"({"type":"hello"})");  // a hello the host cannot read
        advance(200ms);
        EXPECT_EQ(fakes.input->cursorReads, 0);
    }
    ASSERT_TRUE(drive([&] { return logged("session cleanup: begin (control closed before hello)"); }));

    // A window fit changes the picture: the cursor waits for the new run's first frame.
    fakes.fitWindows->add(11, 500, base::Rect{100, 50, 800, 600});
    auto device = connectDevice("dev-1");
    auto video = stream(device);
    deliver(device, R"({"type":"fitWindowTarget","windowId":11,"viewportWidth":1024,"viewportHeight":768})");
    drive([&] { return fakes.fitWindows->taskExecutor.runUntilIdle() + queue.runUntilIdle() == 0; });
    const auto reads = fakes.input->cursorReads;
    advance(200ms);
    EXPECT_EQ(fakes.input->cursorReads, reads);
    media().capture()->finishStart(true);
    queue.runUntilIdle();
    deliver(device, textOf(protocol::Ack{.gen = fakes.sender->generations.back(), .seq = 1}));
    advance(100ms);
    EXPECT_GT(fakes.input->cursorReads, reads);
    EXPECT_TRUE(await([&] { return device->nextText("cursor"); }));
}

TEST_F(HostTimersTest, WindowsDeviceGetsTheCursorStreamAndTheControllerThePlainMessage) {
    auto windows = connectDevice("dev-1", {}, [](protocol::Hello& hello) {
        hello.caps.client = "windows-desktop";
        hello.screenPixels = protocol::Viewport{1920, 1080};
    });
    auto video = stream(windows);
    ASSERT_EQ(media().cursors.size(), 1u);  // the run draws no pointer: the stream carries it
    const auto stream = media().cursors.back();
    auto peer = joinAsController("dev-2");
    fakes.input->cursor = {0.25, 0.75, true};
    const auto at = queue.nowMicros();
    advance(100ms);
    ASSERT_EQ(stream->sent.size(), 1u);
    EXPECT_EQ(stream->sent[0].first, fakes.input->cursor);
    EXPECT_EQ(stream->sent[0].second, at + 100'000);
    EXPECT_EQ(await([&] { return peer->nextText("cursor"); }),
              (base::Json{{"type", "cursor"}, {"x", 0.25}, {"y", 0.75}}));
    // Pings are the Windows device's first text after its welcome: no cursor message went to it.
    advance(900ms);
    EXPECT_EQ(await([&] { return windows->nextText(); })->at("type"), "ping");
}

TEST_F(HostTimersTest, WritesTheLatencyLineEveryTenSecondsWhileASessionExists) {
    auto device = connectDevice();
    auto video = stream(device);
    deliver(device, textOf(protocol::PointerInput{.seq = 1, .action = "move"}));
    media().encoder()->onEncoded({9}, false, queue.nowMicros() - 9);  // sent 9 µs after its capture
    queue.runUntilIdle();
    passAnswering(device, 10'100ms);
    // The first tick's gap counts from the timers' creation; the pointer's delay is none on
    // virtual time (its keeping is WindowPointerTest's).
    EXPECT_EQ(countLines("longuse"), 1);
    EXPECT_TRUE(logged("longuse max_us pointer=0 capture_to_send=9 host_tick_gap=100000"));

    endSessionBySilence();  // the silent session counts until the keep-alive ends it
    const auto written = countLines("longuse");
    advance(10s);
    EXPECT_EQ(countLines("longuse"), written);
}

// The desktop tells of the pointer's moves: a still pointer lets the cursor tick sleep.
class HostCursorParkingTest : public HostTimersTest {
protected:
    void SetUp() override {
        controlFakes.pointerWatch = watch;
        HostTimersTest::SetUp();
    }
    std::shared_ptr<FakePointerWatch> watch = std::make_shared<FakePointerWatch>();
};

TEST_F(HostCursorParkingTest, AStillPointerIsReadOnlyAtTheParkedPaceUntilItMoves) {
    auto main = connectDevice("dev-1");
    fakes.input->cursor = {0.1, 0.1, true};
    passAnswering(main, 1500ms);
    ASSERT_TRUE(watch->waiting());
    const auto reads = fakes.input->cursorReads;
    passAnswering(main, 10s);
    EXPECT_LE(fakes.input->cursorReads - reads, 10s / host::CursorTicker::kParkedInterval);
    EXPECT_EQ(countLines("longuse"), 1);  // the latency line keeps its beat

    // A move is sent as soon as the desktop tells of it.
    fakes.input->cursor = {0.3, 0.4, true};
    watch->move();
    queue.runUntilIdle();
    EXPECT_EQ(await([&] { return main->nextText("cursor"); }),
              (base::Json{{"type", "cursor"}, {"x", 0.3}, {"y", 0.4}}));

    // Parked again, a move the desktop does not tell of (a warp) is found at the parked pace, and
    // the tick goes back to its grid.
    passAnswering(main, 1500ms);
    ASSERT_TRUE(watch->waiting());
    fakes.input->cursor = {0.5, 0.6, true};
    advance(host::CursorTicker::kParkedInterval);
    EXPECT_EQ(await([&] { return main->nextText("cursor"); }),
              (base::Json{{"type", "cursor"}, {"x", 0.5}, {"y", 0.6}}));
    EXPECT_FALSE(watch->waiting());
}

}  // namespace
}  // namespace orvanta::testing
