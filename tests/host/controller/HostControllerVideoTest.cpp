// The media pipeline as the coordinator wires it, on the wire: a video connection that
// authenticates starts a run through the fakes, and what the run asks of its neighbours reaches
// the session, window fit, the pointer and the published state.
#include "HostControllerVideoSupport.h"

namespace orvanta::testing {
namespace {

constexpr std::uint32_t kWindow = 11;
const base::Rect kWindowFrame{100, 50, 800, 600};

class HostControllerVideoTest : public HostVideoTest {
protected:
    // The device asks for the application window to be fitted; the window side's lookups (and the
    // display queue, where a virtual display for it is made) run until the device is told it is
    // shown, then the run that captures the window starts and answers.
    void fitWindow(WireDevice& device) {
        fakes.fitWindows->add(kWindow, 500, kWindowFrame);
        const auto captures = media().captures.size();
        device->send(R"({"type":"fitWindowTarget","windowId":11,"viewportWidth":1280,"viewportHeight":800})");
        auto state = std::async(std::launch::async, [&] { return device->nextText("windowState"); });
        ASSERT_TRUE(drive([&] {
            fakes.fitWindows->taskExecutor.runUntilIdle();
            fakes.displays->queue.runUntilIdle();
            return state.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        ASSERT_EQ(state.get().value().value("active", false), true);
        ASSERT_TRUE(drive([&] { return media().captures.size() > captures; }));
        finishCapture();
    }
    long count(std::string_view call) const { return std::ranges::count(*fakes.log, call); }
};

TEST_F(HostControllerVideoTest, AnAuthenticatedConnectionAttachesTheSender) {
    startListening();
    auto device = connectDevice();
    auto video = connect(textOf(protocol::Auth{device.videoTicket}), "/v2/video");
    ASSERT_TRUE(drive([&] { return fakes.sender->attached != nullptr; }));
    EXPECT_TRUE(drive([&] { return logged("video attached"); }));
}

TEST_F(HostControllerVideoTest, ClosingTheAttachedVideoDetachesTheSenderAndKeepsThePipeline) {
    startListening();
    auto streaming = stream();
    auto capture = media().capture();
    fakes.log->clear();
    streaming.video->write(closeFrame(1000));
    ASSERT_TRUE(drive([&] { return logged("video detached"); }));
    EXPECT_EQ(*fakes.log, std::vector<std::string>{"sender.detach"});
    EXPECT_TRUE(capture->isRunning);
    EXPECT_EQ(media().captures.size(), 1u);  // the run goes on with the capture it had
}

TEST_F(HostControllerVideoTest, ARunPublishesItsCaptureFailureAndStatus) {
    startListening();
    auto streaming = stream();
    media().capture()->fail("boom");
    queue.runUntilIdle();
    main.runUntilIdle();
    EXPECT_TRUE(shown().screenCaptureFailed);
    EXPECT_EQ(shown().statusText, "画面取得に失敗: boom");
    advance(std::chrono::seconds(2));
    finishCapture();
    EXPECT_FALSE(shown().screenCaptureFailed);
    EXPECT_EQ(fakes.input->inputMapping.displayID, 1u);
}

TEST_F(HostControllerVideoTest, FailedWindowCaptureEndsTheFitAfterTwoSeconds) {
    startListening();
    auto streaming = stream();
    fitWindow(streaming.device);
    const auto captures = media().captures.size();
    fakes.log->clear();
    media().capture()->fail("window closed");
    queue.runUntilIdle();
    EXPECT_EQ(count("capture.stop"), 1);  // the run is over
    auto state = std::async(std::launch::async, [&] { return streaming.device->nextText("windowState"); });
    advance(std::chrono::milliseconds(1'999));
    EXPECT_EQ(state.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(media().captures.size(), captures);  // the window is not captured again
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(drive([&] { return state.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(state.get().value().value("active", true), false);
    // The fit is over: its window is back where it was.
    EXPECT_EQ(fakes.fitWindows->frameOf(kWindow), kWindowFrame);
    EXPECT_TRUE(logged("window fit: restored Editor position"));
}

// The run of a fitted window stops when its capture fails: held pointer input is released only
// when pointer input was ready, and waits for the next run either way.
struct StoppedRunCase {
    const char* name;
    bool firstFrameShown;  // pointer input is ready again, else still awaiting the run's first frame
    bool released;
};

void PrintTo(const StoppedRunCase& c, std::ostream* os) { *os << c.name; }

class StoppedWindowRunTest : public HostControllerVideoTest, public ::testing::WithParamInterface<StoppedRunCase> {};

TEST_P(StoppedWindowRunTest, ReleasesHeldPointerInputOnlyWhenReady) {
    const auto& c = GetParam();
    startListening();
    auto streaming = stream();
    fitWindow(streaming.device);
    const auto generation = fakes.sender->generations.back();
    if (c.firstFrameShown) ackFirstFrame(streaming.device, generation);
    ASSERT_EQ(pointerReaches(streaming.device), c.firstFrameShown);
    fakes.log->clear();
    media().capture()->fail("window closed");
    queue.runUntilIdle();
    EXPECT_EQ(count("input.releaseHeldPointerInputs"), c.released ? 1 : 0);
    // The picture changes: pointer input waits, and the stopped run's frame no longer brings it back.
    EXPECT_FALSE(pointerReaches(streaming.device));
    ackFirstFrame(streaming.device, generation);
    EXPECT_FALSE(pointerReaches(streaming.device));
}

INSTANTIATE_TEST_SUITE_P(Video, StoppedWindowRunTest,
                         ::testing::Values(StoppedRunCase{"Ready", true, true},
                                           StoppedRunCase{"AwaitingAFrame", false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// The first frame of the new run's generation, once acknowledged, gives pointer input back.
TEST_F(HostControllerVideoTest, ANewRunsFirstShownFrameGivesPointerInputBack) {
    startListening();
    auto streaming = stream();
    // A fit and its end change the picture twice: the run that shows the display again awaits its
    // first frame.
    fitWindow(streaming.device);
    const auto captures = media().captures.size();
    streaming.device->send(R"({"type":"unfitWindow"})");
    ASSERT_TRUE(drive([&] { return media().captures.size() > captures; }));
    finishCapture();
    const auto first = fakes.sender->generations.back();
    media().capture()->fail("boom");
    queue.runUntilIdle();
    advance(std::chrono::seconds(2));
    finishCapture();
    const auto generation = fakes.sender->generations.back();
    ASSERT_NE(generation, first);
    EXPECT_FALSE(pointerReaches(streaming.device));
    ackFirstFrame(streaming.device, first);  // an earlier run's frame is not the one awaited
    EXPECT_FALSE(pointerReaches(streaming.device));
    ackFirstFrame(streaming.device, generation);
    EXPECT_TRUE(pointerReaches(streaming.device));
}

// A still screen gives no next frame to carry a forced keyframe: the current picture comes again.
TEST_F(HostControllerVideoTest, KeyframeRequestsAndStallRecoveryRepeatTheCurrentPicture) {
    startListening();
    auto streaming = stream();
    for (const bool fromDevice : {true, false}) {
        SCOPED_TRACE(fromDevice ? "requestKeyframe" : "stall recovery");
        fakes.log->clear();
        if (fromDevice) {
            streaming.device->send(textOf(protocol::RequestKeyframe{}));
            ASSERT_TRUE(drive([&] { return count("capture.repeatLastFrame") > 0; }));
        } else {
            fakes.sender->onForceKeyframe();
        }
        queue.runUntilIdle();
        EXPECT_EQ(*fakes.log, (std::vector<std::string>{"encoder.forceKeyframe", "capture.repeatLastFrame"}));
    }
}

// A device resizing its view: a size the display is fitted to as it is fitted now changes
// nothing; another starts a new run at it. Whichever it was, the session takes the size.
TEST_F(HostControllerVideoTest, AViewportStartsANewRunOnlyWhenItChangesThePicture) {
    startListening();
    auto streaming = stream([](protocol::Hello& hello) { hello.viewport = {2732, 2048}; });
    // The display is fitted whole into any view at least its size.
    media().capture()->keepsPicture = [](const host::CaptureStartOptions& started,
                                         const host::CaptureStartOptions& next) {
        const auto whole = [](const host::CaptureStartOptions& options) {
            return options.viewport && options.viewport->width >= 1920 && options.viewport->height >= 1080;
        };
        auto asStarted = started;
        asStarted.viewport = next.viewport;
        return asStarted == next && whole(started) && whole(next);
    };
    const auto resize = [&](std::int64_t width, std::int64_t height) {
        streaming.device->send(textOf(protocol::ViewportUpdate{width, height}));
        handled(streaming.device);
        settle();
    };
    fakes.log->clear();
    resize(2560, 1600);
    EXPECT_TRUE(logged("viewport update: 2560x1600"));
    EXPECT_EQ(count("capture.stop"), 0);
    EXPECT_EQ(media().captures.size(), 1u);

    resize(1280, 800);
    EXPECT_EQ(count("capture.stop"), 1);
    ASSERT_EQ(media().captures.size(), 2u);
    EXPECT_EQ(media().capture()->options.value().viewport, (host::CaptureSize{1280, 800}));
}

// What the device asks for before the switch.
enum class Arranged { nothing, displayAspectFit, windowFit };

struct HighResCase {
    std::string name;
    bool available;
    bool on;
    Arranged arranged;
    bool shown;
    std::optional<bool> stored;
    bool restarted;
};

// A still stream leaves the stall check nothing to watch: the housekeeping then checks once a
// second, and a frame going out brings its quarter-second checks back from the next point.
TEST_F(HostControllerVideoTest, StallChecksSleepToTheSecondsWhileNoFrameAwaitsItsAcknowledgement) {
    startListening();
    auto streaming = stream();
    answerPings(streaming.device);
    fakes.sender->stallCheckMattersAnswer = false;
    advance(std::chrono::seconds(1));  // the quarter point that finds it quiet, then the second's
    fakes.sender->stallChecks.clear();
    advance(std::chrono::seconds(2));
    ASSERT_EQ(fakes.sender->stallChecks.size(), 2u);
    EXPECT_EQ(fakes.sender->stallChecks[1] - fakes.sender->stallChecks[0], 1'000'000u);

    fakes.sender->stallCheckMattersAnswer = true;
    media().encoder()->onEncoded({9}, true, queue.nowMicros());
    ASSERT_EQ(fakes.sender->frames.size(), 1u);
    const auto sentAt = queue.nowMicros();
    fakes.sender->stallChecks.clear();
    advance(std::chrono::seconds(1));
    ASSERT_EQ(fakes.sender->stallChecks.size(), 4u);
    EXPECT_LE(fakes.sender->stallChecks[0] - sentAt, 250'000u);
}

void PrintTo(const HighResCase& c, std::ostream* os) { *os << c.name; }

class HighResolutionTest : public HostControllerVideoTest, public ::testing::WithParamInterface<HighResCase> {};

TEST_P(HighResolutionTest, SwitchIsShownStoredAndApplied) {
    const auto& c = GetParam();
    fakes.virtualDisplaysAvailable = c.available;
    startListening();
    auto streaming = stream();
    if (c.arranged == Arranged::displayAspectFit) {
        // On from the request; its display would come only once the requests settle.
        streaming.device->send(R"({"type":"displayAspectFit","active":true,"viewportWidth":1024,"viewportHeight":768})");
        ASSERT_TRUE(drive([&] {
            return std::ranges::any_of(logs, [](const auto& line) { return line.starts_with("display aspect fit: on"); });
        }));
    } else if (c.arranged == Arranged::windowFit) {
        fitWindow(streaming.device);
    }
    const auto captures = media().captures.size();
    controller->setHighRes(c.on);
    main.runUntilIdle();
    queue.runUntilIdle();
    EXPECT_EQ(shown().highResEnabled, c.shown);
    EXPECT_EQ(settings->boolean(host::StoredHostSettings::kHighResKey), c.stored);
    EXPECT_EQ(logged("high-res mode: on"), c.shown);
    ASSERT_EQ(media().captures.size(), c.restarted ? captures + 1 : captures);
    if (c.restarted) {
        EXPECT_TRUE(media().capture()->options->usePixelSize);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Video, HighResolutionTest,
    ::testing::Values(
        HighResCase{"UnavailableChangesNothing", false, true, Arranged::nothing, false, std::nullopt, false},
        HighResCase{"UnavailableOffIsStored", false, false, Arranged::nothing, false, false, false},
        HighResCase{"OnRestartsTheStream", true, true, Arranged::nothing, true, true, true},
        HighResCase{"OnWithDisplayAspectFitKeepsTheStream", true, true, Arranged::displayAspectFit, true, true, false},
        HighResCase{"OnWithAWindowFitKeepsTheStream", true, true, Arranged::windowFit, true, true, false}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace orvanta::testing
