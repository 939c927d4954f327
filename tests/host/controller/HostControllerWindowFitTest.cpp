#include <gtest/gtest.h>

#include "HostControllerVideoSupport.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kApp = 500;
constexpr std::uint32_t kA = 11;
constexpr std::uint32_t kB = 12;
const base::Rect kFrameA{100, 50, 800, 600};
const base::Rect kFrameB{300, 200, 640, 480};

// Window fit as the controller wires it, on the wire: a device streams through the controller's
// listener with pointer input ready, and asks for fits on its control connection. The fit itself
// is WindowFitterTest's.
class HostWindowFitTest : public HostVideoTest {
protected:
    void SetUp() override {
        startListening();
        desktop().add(kB, kApp, kFrameB);
        desktop().add(kA, kApp, kFrameA);
        streaming = stream([](protocol::Hello& hello) { hello.viewport = {1280, 800}; });
        ackFirstFrame(device(), fakes.sender->generations.back());
    }

    FakeFitWindows& desktop() { return *fakes.fitWindows; }
    WireDevice& device() { return streaming.device; }
    // No fit, and the application's two windows where they started.
    void resetDesktop() {
        device()->send(R"({"type":"unfitWindow"})");
        settle();
        windowStates();
        desktop().list.clear();
        desktop().unresolvable.clear();
        desktop().nonstandard.clear();
        desktop().add(kB, kApp, kFrameB);
        desktop().add(kA, kApp, kFrameA);
        logs.clear();
        fakes.log->clear();
    }

    // What the device sent has been handled, and the controller's queue and the window tasks have
    // run until neither has anything left.
    void settle() {
        handled(device());
        while (queue.runUntilIdle() + desktop().taskExecutor.runUntilIdle() + main.runUntilIdle() +
                   utility.runUntilIdle() >
               0) {
        }
    }
    void fit(std::uint32_t id, std::int64_t width = 1280, std::int64_t height = 800) {
        device()->send(R"({"type":"fitWindowTarget","windowId":)" + std::to_string(id) + R"(,"viewportWidth":)" +
                       std::to_string(width) + R"(,"viewportHeight":)" + std::to_string(height) + "}");
        settle();
    }
    // The window states the device got since the last call: a window list request marks the end.
    std::vector<base::Json> windowStates() {
        device()->send(R"({"type":"windowListRequest"})");
        return await([&] {
            std::vector<base::Json> states;
            while (auto text = device()->nextText()) {
                if (text->at("type") == "windowList") break;
                if (text->at("type") == "windowState") states.push_back(*text);
            }
            return states;
        });
    }
    static base::Json active(const std::string& app) {
        return {{"type", "windowState"}, {"active", true}, {"appName", app}};
    }
    const base::Json inactive{{"type", "windowState"}, {"active", false}};
    long count(std::string_view call) const { return std::ranges::count(*fakes.log, call); }
    long logCount(std::string_view line) const { return std::ranges::count(logs, line); }

    WireStream streaming;
};

TEST_F(HostWindowFitTest, AFitAskedOnTheControlConnectionIsShownAndEndedThere) {
    const auto releasedAll = count("input.releasePointerInputs");
    const auto stopped = count("capture.stop");
    fit(kA, 1000, 700);
    ASSERT_EQ(desktop().frameOf(kA), (base::Rect{560, 240, 800, 600}));
    // The pointer's meaning changes: the client's held inputs go, the local user's stay held, and
    // pointer input waits for the new picture.
    EXPECT_EQ(count("input.releasePointerInputs"), releasedAll);
    EXPECT_GE(count("input.releaseHeldPointerInputs"), 1);
    EXPECT_FALSE(pointerReaches(device()));
    EXPECT_EQ(count("capture.stop"), stopped + 1);  // the capture moves to the window
    EXPECT_EQ(windowStates(), std::vector<base::Json>{active("Editor")});

    fakes.input->inputMapping.targetRect = base::Rect{560, 240, 800, 600};
    device()->send(R"({"type":"unfitWindow"})");
    settle();
    EXPECT_EQ(desktop().frameOf(kA), kFrameA);
    EXPECT_FALSE(fakes.input->inputMapping.targetRect);
    EXPECT_TRUE(logged("window fit: restored Editor position"));
    EXPECT_EQ(windowStates(), std::vector<base::Json>{inactive});

    // No frontmost window to fit: the device is told no fit is shown.
    device()->send(R"({"type":"fitWindow","viewportWidth":1280,"viewportHeight":800})");
    settle();
    EXPECT_TRUE(logged("window fit: no frontmost target"));
    desktop().frontmost = kB;
    device()->send(R"({"type":"fitWindow","viewportWidth":1280,"viewportHeight":800})");
    settle();
    // The frontmost window is the one fitted.
    EXPECT_NE(desktop().frameOf(kB), kFrameB);
    EXPECT_EQ(desktop().frameOf(kA), kFrameA);
    EXPECT_EQ(windowStates(), (std::vector<base::Json>{inactive, active("Editor")}));
}

TEST_F(HostWindowFitTest, DetachSuspendsTheFitAndTheSessionsEndPutsItsWindowBack) {
    fit(kA);
    const auto fitted = desktop().frameOf(kA);
    ASSERT_NE(fitted, kFrameA);
    detach(device());
    EXPECT_EQ(desktop().frameOf(kA), kFrameA);
    EXPECT_TRUE(logged("window fit: suspended while detached"));

    // The device comes back: the suspended fit is looked up again, and a new request fits it.
    const auto token = device().token;
    streaming.device = connectDevice("dev-1", token, [](protocol::Hello& hello) { hello.viewport = {1280, 800}; });
    settle();
    EXPECT_TRUE(logged("window fit: resuming Editor"));
    fit(kA);
    ASSERT_EQ(desktop().frameOf(kA), fitted);

    // Another device takes the session over: the session ends and the window goes back.
    const auto restored = logCount("window fit: restored Editor position");
    auto other = takeOver("dev-2");
    EXPECT_TRUE(logged("session ended: taken over"));
    EXPECT_EQ(desktop().frameOf(kA), kFrameA);
    EXPECT_EQ(logCount("window fit: restored Editor position"), restored + 1);
}

TEST_F(HostWindowFitTest, WithoutAWindowManagerNothingMovesAndTheDeviceIsTold) {
    desktop().isTrusted = false;
    fit(kA);
    EXPECT_EQ(desktop().frameOf(kA), kFrameA);
    EXPECT_EQ(await([&] { return device()->nextText("notice"); })->at("kind"), "accessibilityNeeded");
    EXPECT_EQ(windowStates(), std::vector<base::Json>{inactive});
}

TEST_F(HostWindowFitTest, APausedHostKeepsTheRequestUntilItResumes) {
    // The pause comes while the window is looked up: paused, control messages ask for no fit.
    device()->send(R"({"type":"fitWindowTarget","windowId":11,"viewportWidth":1280,"viewportHeight":800})");
    handled(device());
    setScreenLocked(true);
    settle();
    EXPECT_EQ(desktop().frameOf(kA), kFrameA);
    // The viewport changes meanwhile; the kept request runs at it once the host resumes.
    device()->send(R"({"type":"viewport","width":1280,"height":720})");
    settle();
    setScreenLocked(false);
    settle();
    ASSERT_NE(desktop().frameOf(kA), kFrameA);
    // The window is captured at the viewport the device has now.
    ASSERT_TRUE(media().capture()->options->window);
    EXPECT_EQ(media().capture()->options->viewport, (host::CaptureSize{1280, 720}));
}

// Window fit on a virtual display of its own, with a window manager that applies the move putting
// the fitted window back only after that display has gone: the desk window migration reads still
// shows the window on the virtual display when the display is released.
class HostWindowFitOnVirtualDisplayTest : public HostWindowFitTest {
protected:
    static constexpr std::uint32_t kPhysical = 1;  // the display fake's main display
    const base::Rect kPhysicalBounds{0, 0, 1728, 1117};

    void SetUp() override {
        fakes.virtualDisplaysAvailable = true;
        HostWindowFitTest::SetUp();
        aspect().screens = {{kPhysical, kPhysicalBounds}};
        aspect().areas[kPhysical] = {kPhysicalBounds, kPhysicalBounds};
    }
    FakeAspectWindows& aspect() { return *fakes.aspectWindows; }
    void drain() {
        while (fakes.displays->queue.runUntilIdle() + queue.runUntilIdle() + desktop().taskExecutor.runUntilIdle() +
                   main.runUntilIdle() + utility.runUntilIdle() + aspect().queue.runUntilIdle() >
               0) {
        }
    }
    // Fits the window on the virtual display made for it, where the migration desk shows it too.
    void fitOnVirtualDisplay() {
        device()->send(R"({"type":"fitWindowTarget","windowId":11,"viewportWidth":1280,"viewportHeight":800})");
        handled(device());
        // The window is placed on the display only once its bounds are known to the window fakes.
        for (int step = 0; step < 100 && fakes.displays->displays.size() == 1; ++step) {
            desktop().taskExecutor.runUntilIdle();
            queue.runUntilIdle();
            fakes.displays->queue.runUntilIdle();
        }
        const auto made = std::ranges::find_if(fakes.displays->displays, [](const auto& d) { return d.ownVirtual; });
        EXPECT_NE(made, fakes.displays->displays.end());
        if (made == fakes.displays->displays.end()) return;
        desktop().displays[made->id] = made->bounds;
        aspect().areas[made->id] = {made->bounds, made->bounds};
        drain();
        const auto fitted = desktop().frameOf(kA);
        EXPECT_TRUE(made->bounds.contains(fitted.midX(), fitted.midY())) << host::formatRect(fitted);
        aspect().add({kA, kApp, "Editor", fitted});
    }
    // The windows whose frames are on disk once the host has stopped, no time passing.
    std::vector<std::uint32_t> framesKeptAfterQuit(bool refusesMoves) {
        fitOnVirtualDisplay();
        aspect().windows.at(kA).refusesMoves = refusesMoves;
        controller->stop();
        drain();
        std::vector<std::uint32_t> kept;
        for (const auto& saved : aspect().saved.value_or(std::vector<host::SavedAspectFrame>{})) {
            kept.push_back(saved.window.id);
        }
        return kept;
    }
    // Where the window went once the display was released.
    platform::Point putBack() {
        drain();
        EXPECT_TRUE(logged("display aspect fit: evacuating 1 additional windows from virtual id=100"));
        const auto frame = aspect().frame(kA);
        return {frame.x, frame.y};
    }
};

TEST_F(HostWindowFitOnVirtualDisplayTest, TheDevicesUnfitPutsTheWindowBackWhereItWasBeforeTheFit) {
    fitOnVirtualDisplay();
    device()->send(R"({"type":"unfitWindow"})");
    handled(device());
    EXPECT_EQ(putBack(), (platform::Point{kFrameA.x, kFrameA.y}));
}

TEST_F(HostWindowFitOnVirtualDisplayTest, TheSessionsEndPutsTheWindowBackWhereItWasBeforeTheFit) {
    fitOnVirtualDisplay();
    auto other = takeOver("dev-2");
    EXPECT_TRUE(logged("session ended: taken over"));
    EXPECT_EQ(putBack(), (platform::Point{kFrameA.x, kFrameA.y}));
}

// A quit waits for no restore check: the windows put back are checked as the host stops, their
// frames leave the disk once they are back, and stay there for the next start while one is not.
TEST_F(HostWindowFitOnVirtualDisplayTest, AQuitTakesTheFramesOffTheDiskOnceTheWindowsAreBack) {
    EXPECT_EQ(framesKeptAfterQuit(false), std::vector<std::uint32_t>{});
}

TEST_F(HostWindowFitOnVirtualDisplayTest, AQuitKeepsTheFrameOfAWindowThatIsNotBack) {
    EXPECT_EQ(framesKeptAfterQuit(true), std::vector<std::uint32_t>{kA});
}

// A display system that offers virtual displays but never makes one, as a server whose screen
// cannot grow past its size.
class HostWindowFitNoDisplayTest : public HostWindowFitTest {
protected:
    static constexpr std::uint32_t kLaunched = 77;  // the window the launched application shows

    void SetUp() override {
        fakes.virtualDisplaysAvailable = true;
        HostWindowFitTest::SetUp();
        desktop().add(kLaunched, 4242, kFrameB);
        controlFakes.apps->installed = {"editor.desktop"};
    }
    // Virtual time in 50 ms steps on every queue, the display queue among them, until `done` holds
    // or `limit` has passed; the time it took. The device answers the host's pings meanwhile.
    std::chrono::milliseconds runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto passed = 0ms;
        for (; passed < limit && !done(); passed += 50ms) {
            if (passed.count() % 1000 == 0) answerPings(device());
            for (auto* executor : {&queue, &main, &desktop().taskExecutor}) executor->advance(50ms);
            while (fakes.displays->queue.runUntilIdle() + queue.runUntilIdle() + main.runUntilIdle() +
                       utility.runUntilIdle() + desktop().taskExecutor.runUntilIdle() >
                   0) {
            }
        }
        return passed;
    }
    long creations() const {
        return std::ranges::count_if(*fakes.log,
                                     [](const std::string& line) { return line.starts_with("displays.create"); });
    }
};

TEST_F(HostWindowFitNoDisplayTest, FitAndLaunchAreAnsweredOnThePhysicalDisplayWithoutLooping) {
    struct Case {
        const char* name;
        std::string request;
        std::chrono::milliseconds answerWithin;  // what the device waits before it gives up
    };
    const Case cases[] = {
        {"fit", R"({"type":"fitWindowTarget","windowId":11,"viewportWidth":1280,"viewportHeight":800})", 10s},
        {"launch", R"({"type":"launchapp","bundleId":"editor.desktop"})", 15s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetDesktop();
        desktop().add(kLaunched, 4242, kFrameB);
        fakes.displays->createResults.assign(100, false);
        device()->send(c.request);
        handled(device());
        const auto fitted = [&] {
            return logCount("window fit: restored Editor position") == 0 &&
                   std::ranges::any_of(logs, [](const auto& line) { return line.starts_with("window fit: move"); });
        };
        EXPECT_LT(runUntil(fitted, c.answerWithin), c.answerWithin);
        EXPECT_EQ(windowStates(), std::vector<base::Json>{active("Editor")});
        EXPECT_TRUE(
            logged("virtual display: destroying id=pending (creation failed, continuing with physical display)"));
        // Long after, the display was asked for four times and no more, and none is being made:
        // the new picture's first frame gives pointer input back.
        runUntil([] { return false; }, 60s);
        EXPECT_EQ(creations(), 4);
        answerPings(device());
        if (media().capture() && media().capture()->completion) finishCapture();
        ackFirstFrame(device(), fakes.sender->generations.back());
        EXPECT_TRUE(pointerReaches(device()));
    }
}

}  // namespace
}  // namespace orvanta::testing
