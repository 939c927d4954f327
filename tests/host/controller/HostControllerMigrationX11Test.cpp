// Window migration through the real adapter: windows of a test process moved onto a virtual
// display of a private X server with openbox and put back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "host/controller/HostControllerVideoSupport.h"
#include "host/controller/WindowMigrationSupport.h"
#include "host/desktop/AspectWindows.h"
#include "platform/x11/X11DisplayAreas.h"
#include "platform/x11/X11VirtualDisplay.h"
#include "platform/x11/X11WindowSystem.h"
#include "support/FakeIconRenderer.h"
#include "support/TempDir.h"
#include "support/X11TestDesktop.h"
#include "support/X11TestWindows.h"

namespace orvanta::testing {
namespace {

using host::AspectWindow;

const base::Rect kVirtualArea{1920, 0, 1280, 800};
const base::Rect kFirst{100, 100, 640, 480};
const base::Rect kSecond{900, 300, 700, 500};

// A private server with openbox, windows of a child process, a virtual display made by the RandR
// backend, and window migration or the whole controller using the real adapter on two manual
// executors.
class MigrationX11Test : public HostVideoTest {
protected:
    // openbox applies moves asynchronously; the manager's frame checks run on a slower clock so
    // that they wait long enough on a loaded machine.
    struct SlowClock final : base::Clock {
        std::uint64_t uptimeMicros() const override { return base::SystemClock::shared().uptimeMicros() / 20; }
    };

    void TearDown() override {
        HostVideoTest::TearDown();
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    bool setUpDesktop(const std::string& display) {
        auto system = platform::x11::X11WindowSystem::open(display);
        auto client = X11TestWindows::open(display);
        if (!system || !client) return false;
        windowSystem = std::move(*system);
        windows = std::move(*client);
        manager = std::make_unique<host::WindowManager>(*windowSystem, icons, slowClock,
                                                        [this](std::string_view line) { logs.emplace_back(line); });
        child = fork();
        if (child == 0) {
            for (;;) pause();
        }
        auto areas = platform::x11::X11DisplayAreas::open(display);
        if (!areas) return false;
        aspectWindows = std::make_shared<host::SystemAspectWindows>(*manager, *windowSystem, windowQueue,
                                                                    std::move(*areas), framesFile());
        return true;
    }

    std::filesystem::path arrangementFile() const { return dir.path() / "randr-arrangement-test.json"; }
    std::filesystem::path framesFile() const { return host::aspectFramesFile(arrangementFile()); }

    // A managed window of the child process, moved to `frame`.
    xcb_window_t open(const base::Rect& frame) {
        TestWindowSpec spec;
        spec.pid = child;
        auto window = windows->create(spec);
        EXPECT_TRUE(windows->waitManaged(window));
        const AspectWindow listed = manager->aspectWindow(window).value();
        auto resolved = manager->resolveAspectWindow(listed, [] { return true; });
        EXPECT_TRUE(std::holds_alternative<host::WindowTarget>(resolved));
        auto moved = manager->applyAspectFrame(std::get<host::WindowTarget>(resolved).appWindow, frame, false, true,
                                               [] { return true; });
        EXPECT_TRUE(moved.matches) << moved.diagnostic;
        return window;
    }
    base::Rect frameOf(xcb_window_t window) { return manager->aspectWindow(window).value().frame; }

    // Window migration onto the server's virtual display, its windows moved there; display aspect
    // fit reports that display promoted, so the server's layout stays as it is.
    void migrateOnto(std::uint32_t displayID) {
        const auto screens = aspectWindows->physicalScreens();
        ASSERT_FALSE(screens.empty());
        rig = std::make_unique<MigrationRig>(queue, aspectWindows);
        rig->virtualID = displayID;
        rig->physicalID = screens[0].id;
        rig->migration->migrate();
        rig->captureID = displayID;
        rig->migration->migrate();
        for (int step = 0; step < 1000 && rig->application()->moving; ++step) runBoth();
        ASSERT_FALSE(rig->application()->moving);
    }
    // Display aspect fit over the server's own display system, asked for by a streaming device: the
    // sweep promotes the virtual display of `width` x `height` it makes for real, then moves the
    // window first at `frame` onto it once its capture runs. The window's frame after.
    base::Rect promoteAndMigrate(const std::string& display, const base::Rect& frame, std::int64_t width,
                                 std::int64_t height) {
        auto made = platform::x11::X11VirtualDisplayFactory::open(display, arrangementFile());
        auto configuration = platform::x11::X11DisplayConfiguration::open(display);
        EXPECT_TRUE(made && configuration);
        if (!made || !configuration) return {};
        promoting = std::move(*made);
        std::shared_ptr<platform::DisplayConfiguration> arrangement = std::move(*configuration);
        fakes.realDisplays = std::make_shared<host::VirtualDisplayService>(
            *promoting, arrangement, displayQueue, [](std::string_view) {}, [](std::chrono::milliseconds) {});
        fakes.realAspectWindows = aspectWindows;
        const auto window = open(frame);
        startListening();
        auto streaming = stream();
        const auto captures = media().captures.size();
        streaming.device->send(textOf(protocol::DisplayAspectFitRequest{true, width, height, 2.0}));
        handled(streaming.device);
        advance(host::DisplayAspectFit::kAspectUpdateDelay);
        while (displayQueue.runUntilIdle() + queue.runUntilIdle() > 0) {
        }
        // The display is main, and the window went with its display to the right of it.
        EXPECT_GT(media().captures.size(), captures);
        const auto id = media().capture()->options->displayID;
        EXPECT_TRUE(id && arrangement->mainDisplay() == *id);
        EXPECT_TRUE(windows->waitUntil([&] { return frameOf(window).x == frame.x + static_cast<double>(width); }))
            << host::formatRect(frameOf(window));
        if (!id) return {};
        // Capture on the display: the sweep moves the window, and the window queue comes to rest.
        media().capture()->displayID = *id;
        finishCapture();
        for (int step = 0; step < 1000 && (step == 0 || windowQueue.pendingCount() > 0); ++step) {
            if (step % 100 == 0) answerPings(streaming.device);
            runBoth();
        }
        EXPECT_EQ(windowQueue.pendingCount(), 0u);
        const auto moved = frameOf(window);
        auto next = takeOver("dev-2");
        while (displayQueue.runUntilIdle() + queue.runUntilIdle() > 0) {
        }
        return moved;
    }
    void runBoth() {
        queue.advance(std::chrono::milliseconds(10));
        windowQueue.advance(std::chrono::milliseconds(10));
        queue.runUntilIdle();
    }

    TempDir dir{"migrate-x11"};
    FakeIconRenderer icons;
    SlowClock slowClock;
    std::unique_ptr<platform::x11::X11WindowSystem> windowSystem;
    std::unique_ptr<X11TestWindows> windows;
    std::unique_ptr<host::WindowManager> manager;
    ManualExecutor windowQueue;
    std::shared_ptr<host::SystemAspectWindows> aspectWindows;
    std::unique_ptr<MigrationRig> rig;  // of migrateOnto
    pid_t child = -1;
    ManualExecutor displayQueue;                                         // "zq2.vdisplay"
    std::unique_ptr<platform::x11::X11VirtualDisplayFactory> promoting;  // of promoteAndMigrate
};

bool onVirtualDisplay(const base::Rect& frame) { return kVirtualArea.contains(frame.midX(), frame.midY()); }

TEST_F(MigrationX11Test, WindowsGoToTheVirtualDisplayAndComeBackToTheirFrames) {
    ORVANTA_REQUIRE_X11_DESKTOP(1920, 1080, 4096, 2048, true);
    ASSERT_TRUE(setUpDesktop(desktop.server->display()));
    auto factory = platform::x11::X11VirtualDisplayFactory::open(desktop.server->display(), arrangementFile());
    ASSERT_TRUE(factory);
    const auto first = open(kFirst);
    const auto second = open(kSecond);
    const base::Rect before[] = {frameOf(first), frameOf(second)};
    const auto id = (*factory)->create({"ORVANTA-5A51", {1280, 800}, {{1280, 800}}, 60});
    ASSERT_TRUE(id) << id.error();

    migrateOnto(*id);
    EXPECT_TRUE(onVirtualDisplay(frameOf(first))) << host::formatRect(frameOf(first));
    EXPECT_TRUE(onVirtualDisplay(frameOf(second))) << host::formatRect(frameOf(second));
    EXPECT_EQ(host::readAspectFrames(framesFile()).value().size(), 2u);

    rig->virtualID.reset();
    rig->migration->restore(false);
    const auto& records = rig->migration->records();
    for (int step = 0; step < 1000 && !records.empty(); ++step) runBoth();
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(std::ranges::count_if(
                  rig->logs, [](const auto& l) { return l.starts_with("display aspect fit: restore verified"); }),
              2);
    EXPECT_EQ(frameOf(first), before[0]);
    EXPECT_EQ(frameOf(second), before[1]);
    windowQueue.runUntilIdle();  // where the records' file goes
    EXPECT_FALSE(std::filesystem::exists(framesFile()));
    (*factory)->release(*id);
}

// The worked numbers: a 1000 x 600 window at (100, 100) of a 2000 x 1200 screen goes to
// (128, 133, 1280, 800) of a 2560 x 1600 display; to (60, 160, 600, 960) of a 1200 x 1920 one.
TEST_F(MigrationX11Test, ALandscapeDisplayTakesEachWindowScaledFromItsOwnScreen) {
    ORVANTA_REQUIRE_X11_DESKTOP(2000, 1200, 8192, 4096, true);
    ASSERT_TRUE(setUpDesktop(desktop.server->display()));
    EXPECT_EQ(promoteAndMigrate(desktop.server->display(), {100, 100, 1000, 600}, 2560, 1600),
              (base::Rect{128, 133, 1280, 800}));
}

TEST_F(MigrationX11Test, APortraitDisplayTakesEachWindowScaledFromItsOwnScreen) {
    ORVANTA_REQUIRE_X11_DESKTOP(2000, 1200, 8192, 4096, true);
    ASSERT_TRUE(setUpDesktop(desktop.server->display()));
    EXPECT_EQ(promoteAndMigrate(desktop.server->display(), {100, 100, 1000, 600}, 1200, 1920),
              (base::Rect{60, 160, 600, 960}));
}

// The host dies with windows on its virtual display: the next start restores the arrangement,
// then the windows.
TEST_F(MigrationX11Test, AStartAfterACrashPutsMigratedWindowsBack) {
    ORVANTA_REQUIRE_X11_DESKTOP(1920, 1080, 4096, 2048, true);
    ASSERT_TRUE(setUpDesktop(desktop.server->display()));
    const auto first = open(kFirst);
    const auto second = open(kSecond);
    const base::Rect before[] = {frameOf(first), frameOf(second)};
    const pid_t crashed = fork();
    ASSERT_GE(crashed, 0);
    if (crashed == 0) {
        // Makes the display and dies with it up: no destructor, no release.
        auto made = platform::x11::X11VirtualDisplayFactory::open(desktop.server->display(), arrangementFile());
        _exit(made && (*made)->create({"ORVANTA-5A51", {1280, 800}, {{1280, 800}}, 60}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(crashed, &status, 0), crashed);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    migrateOnto(desktop.x->atom(platform::kVirtualDisplayMark));
    ASSERT_TRUE(onVirtualDisplay(frameOf(first)));
    rig.reset();                 // gone without putting anything back
    windowQueue.runUntilIdle();  // the last write of the records
    ASSERT_TRUE(std::filesystem::exists(framesFile()));

    // The windows are looked at before the display goes, which moves them.
    std::vector<std::string> lines;
    const host::LogFunction log = [&](std::string_view line) { lines.emplace_back(line); };
    const auto left = host::findAspectWindowsLeftMoved(*manager, framesFile(), log);
    auto factory = platform::x11::X11VirtualDisplayFactory::open(desktop.server->display(), arrangementFile());
    ASSERT_TRUE(factory);
    EXPECT_EQ((*factory)->recoverAfterCrash(), platform::x11::CrashRecovery::restored);
    EXPECT_EQ(host::putLeftWindowsBack(*manager, left, log), 2u);
    EXPECT_EQ(frameOf(first), before[0]);
    EXPECT_EQ(frameOf(second), before[1]);
    EXPECT_FALSE(std::filesystem::exists(framesFile()));
    EXPECT_EQ(lines,
              std::vector<std::string>{"display aspect fit: restored 2 of 2 windows left moved by an earlier run"});
}

// The work area the window manager publishes, clipped to each monitor.
TEST_F(MigrationX11Test, VisibleBoundsLeaveOutATopPanel) {
    ORVANTA_REQUIRE_X11_DESKTOP(1920, 1080, 4096, 2048, true);
    ASSERT_TRUE(setUpDesktop(desktop.server->display()));
    auto factory = platform::x11::X11VirtualDisplayFactory::open(desktop.server->display(), arrangementFile());
    ASSERT_TRUE(factory);
    const auto id = (*factory)->create({"ORVANTA-5A51", {1280, 800}, {{1280, 800}}, 60});
    ASSERT_TRUE(id) << id.error();
    MigrationRig migrating{queue, aspectWindows};
    const auto& migration = *migrating.migration;
    const auto screens = aspectWindows->physicalScreens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].bounds, (base::Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(aspectWindows->displayArea(*id).value().frame, kVirtualArea);
    EXPECT_EQ(migration.visibleBounds(screens[0].id, true), std::nullopt);

    windows->addTopPanel(1920, 28);
    EXPECT_TRUE(windows->waitUntil([&] { return migration.visibleBounds(screens[0].id, false).has_value(); }));
    EXPECT_EQ(migration.visibleBounds(screens[0].id, false), (base::Rect{0, 28, 1920, 1052}));
    (*factory)->release(*id);
}

}  // namespace
}  // namespace orvanta::testing
