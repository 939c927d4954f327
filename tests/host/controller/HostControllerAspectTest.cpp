#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HostControllerVideoSupport.h"
#include "support/TempDir.h"
#include "support/X11TestDesktop.h"
#include "support/XorgDummyFixture.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using host::DisplayOrigins;
using host::DisplaySize;
using host::PixelSize;
using host::VirtualDisplayPurpose;
using protocol::DisplayAspectFitRequest;

constexpr std::chrono::microseconds kSettle = 1200ms;
constexpr std::chrono::microseconds kCheckStep = 200ms;

// Display aspect fit as the controller wires it, on the wire: a device with a 1920x1080 viewport
// asks for it on its control connection, and the display fake shows what is made, promoted and
// released. The fit itself is DisplayAspectFitTest's.
class HostAspectTest : public HostVideoTest {
protected:
    void SetUp() override {
        fakes.virtualDisplaysAvailable = true;
        startListening();
        device = connectDevice("dev-1", {}, [](protocol::Hello& hello) { hello.viewport = {1920, 1080}; });
    }

    FakeHostDisplays& displays() { return *fakes.displays; }

    void request(bool active) {
        device->send(textOf(DisplayAspectFitRequest{active, 1920, 1080, std::nullopt}));
        handled(device);
    }
    void viewport(std::int64_t width, std::int64_t height) {
        device->send(textOf(protocol::ViewportUpdate{width, height}));
        handled(device);
    }

    // Runs the display queue and the controller's queue until both are idle.
    void drain() {
        while (displays().queue.runUntilIdle() + queue.runUntilIdle() > 0) {
        }
    }
    // Virtual time passes with the device answering the host's pings every second.
    void pass(std::chrono::microseconds delta) {
        for (auto left = delta; left.count() > 0; left -= std::chrono::seconds(1)) {
            answerPings(device);
            advance(std::min<std::chrono::microseconds>(left, std::chrono::seconds(1)));
            drain();
        }
    }

    std::size_t count(std::string_view prefix) const {
        return std::ranges::count_if(*fakes.log,
                                     [prefix](const std::string& line) { return line.starts_with(prefix); });
    }
    bool loggedPrefix(std::string_view prefix) const {
        return std::ranges::any_of(logs, [prefix](const std::string& line) { return line.starts_with(prefix); });
    }
    // The virtual display made and not released yet, as the display system lists it.
    std::optional<host::HostDisplay> virtualDisplay() {
        const auto made = std::ranges::find_if(displays().displays, [](const auto& d) { return d.ownVirtual; });
        if (made == displays().displays.end()) return std::nullopt;
        return *made;
    }
    // Whether the display made last streams `width` x `height` pixels.
    bool streams(std::int64_t width, std::int64_t height) const {
        const std::string size = "stream " + std::to_string(width) + "x" + std::to_string(height) + "px";
        return std::ranges::any_of(logs, [&](const std::string& line) {
            return line.starts_with("display aspect fit: scale") && line.ends_with(size);
        });
    }

    // Display aspect fit on, settled and its virtual display adopted; the window sweep that
    // adoption starts promotes it.
    void adoptAspectDisplay() {
        request(true);
        pass(kSettle);
        ASSERT_TRUE(virtualDisplay());
        ASSERT_EQ(displays().mainDisplayID(), virtualDisplay()->id);
    }

    WireDevice device;
};

// A lock while the old display's release is being verified cancels nothing that is owed: the
// unlock brings the new size.
TEST_F(HostAspectTest, ALockDuringAReplacementKeepsTheRefitForTheUnlock) {
    adoptAspectDisplay();
    viewport(1600, 1000);
    advance(kSettle);
    // The old display's release is under way and not verified yet.
    ASSERT_TRUE(logged("virtual display: destroying id=100 (size changed)"));
    ASSERT_FALSE(loggedPrefix("display aspect fit: post-release arrangement"));
    logs.clear();
    setScreenLocked(true);
    drain();
    EXPECT_TRUE(loggedPrefix("display aspect fit: post-release arrangement"));
    EXPECT_FALSE(virtualDisplay());  // nothing is made while locked
    setScreenLocked(false);
    pass(kSettle);
    ASSERT_TRUE(virtualDisplay());
    EXPECT_TRUE(streams(1600, 1000));
}

TEST_F(HostAspectTest, EndingTheSessionReleasesButAHighResDetachKeepsTheDisplay) {
    adoptAspectDisplay();
    // Another device takes the session over: the session ends.
    device = takeOver("dev-2");
    EXPECT_TRUE(logged("virtual display: destroying id=100 (session ended)"));
    EXPECT_TRUE(logged("display aspect fit: off (session ended)"));
    drain();
    EXPECT_EQ(displays().released, std::vector<std::uint32_t>{100});
    pass(kSettle);
    EXPECT_FALSE(virtualDisplay());  // the fit did not carry over to the next session

    // A window fitted in high resolution: its display stays across a detach.
    fakes.fitWindows->add(11, 500, {100, 50, 800, 600});
    auto fitting = takeOver("dev-3");
    controller->setHighRes(true);
    main.runUntilIdle();
    queue.runUntilIdle();
    fitting->send(R"({"type":"fitWindowTarget","windowId":11,"viewportWidth":1920,"viewportHeight":1080})");
    handled(fitting);
    while (fakes.fitWindows->taskExecutor.runUntilIdle() + displays().queue.runUntilIdle() + queue.runUntilIdle() > 0) {
    }
    ASSERT_TRUE(virtualDisplay());
    const auto made = virtualDisplay()->id;
    detach(fitting);
    drain();
    ASSERT_TRUE(virtualDisplay());
    EXPECT_EQ(virtualDisplay()->id, made);
}

TEST_F(HostAspectTest, APauseDefersTheFitUntilResume) {
    // The request comes just before the lock poll reads the screen locked, before it settles.
    advance(std::chrono::milliseconds(900));
    request(true);
    setScreenLocked(true);
    viewport(1600, 900);
    pass(5s);
    EXPECT_EQ(count("displays.create"), 0u);
    setScreenLocked(false);
    pass(kSettle);
    ASSERT_TRUE(virtualDisplay());
    EXPECT_TRUE(streams(1600, 900));
}

TEST_F(HostAspectTest, ADetachReleasesTheAspectDisplay) {
    adoptAspectDisplay();
    detach(device);
    EXPECT_TRUE(logged("virtual display: destroying id=100 (detached)"));
    drain();
    EXPECT_EQ(displays().released, std::vector<std::uint32_t>{100});
}

// A device that comes back with display aspect fit on gets its fit again, and the arrangement
// restored later is the one from when it connected, not one the user changed since.
TEST_F(HostAspectTest, AHelloSnapshotsTheArrangementAndResumesTheFit) {
    displays().displays.push_back({2, {1728, 0, 1920, 1080}, {1920, 1080}, false});
    device = takeOver("dev-2", [](protocol::Hello& hello) { hello.viewport = {1920, 1080}; });
    request(true);
    detach(device);
    device = connectDevice("dev-2", device.token, [](protocol::Hello& hello) { hello.viewport = {1920, 1080}; });
    displays().find(2)->bounds.y = 500;
    pass(kSettle);
    ASSERT_TRUE(virtualDisplay());
    EXPECT_TRUE(
        logged("display aspect fit: saved physical display arrangement main=1 origins=[(1, (0.0, 0.0)), (2, (1728.0, "
               "0.0))]"));
}

// A Windows client's display is shaped to its screen: a resume from the same screen keeps it, one
// from another screen releases it and makes it anew for the fitted window.
class HostAspectWindowsResumeTest : public HostVideoTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HostAspectWindowsResumeTest, KeepsTheDisplayOnlyForTheSameScreen) {
    const bool sameScreen = GetParam();
    const auto settle = [&] {
        while (fakes.fitWindows->taskExecutor.runUntilIdle() + fakes.displays->queue.runUntilIdle() +
                   queue.runUntilIdle() >
               0) {
        }
    };
    const auto windowsClient = [](protocol::Viewport pixels) {
        return [pixels](protocol::Hello& hello) {
            hello.viewport = {1280, 720};
            hello.caps.client = "windows-desktop";
            hello.screenPixels = pixels;
        };
    };
    const auto display = [&]() -> std::optional<std::uint32_t> {
        for (const auto& d : fakes.displays->displays) {
            if (d.ownVirtual) return d.id;
        }
        return std::nullopt;
    };
    fakes.virtualDisplaysAvailable = true;
    fakes.fitWindows->add(11, 500, {100, 50, 800, 600});
    startListening();
    auto device = connectDevice("dev-a", {}, windowsClient({1920, 1080}));
    controller->setHighRes(true);
    main.runUntilIdle();
    queue.runUntilIdle();
    device->send(R"({"type":"fitWindowTarget","windowId":11,"viewportWidth":1280,"viewportHeight":720})");
    handled(device);
    settle();
    const auto made = display();
    ASSERT_TRUE(made);
    logs.clear();

    auto again =
        connectDevice("dev-a", device.token,
                      windowsClient(sameScreen ? protocol::Viewport{1920, 1080} : protocol::Viewport{2560, 1440}));
    const bool destroyed =
        logged("virtual display: destroying id=" + std::to_string(*made) + " (primary screenPixels changed)");
    EXPECT_EQ(destroyed, !sameScreen);
    settle();
    ASSERT_TRUE(display());
    EXPECT_EQ(display() == made, sameScreen);
}

INSTANTIATE_TEST_SUITE_P(Aspect, HostAspectWindowsResumeTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "SameScreen" : "AnotherScreen"; });

// The controller over the real display adapter and RandR, on a server of the test's own.
class HostAspectX11Test : public HostVideoTest {
protected:
    void TearDown() override {
        HostVideoTest::TearDown();
        displayQueue.stop();
    }

    // Connects the adapter to the server, then runs a session through display aspect fit.
    void runAspectSession(const std::string& display, platform::x11::VirtualDisplayStrategy expected) {
        auto x = platform::x11::XConnection::open(display);
        ASSERT_TRUE(x) << x.error();
        auto configuration = platform::x11::X11DisplayConfiguration::open(display);
        ASSERT_TRUE(configuration) << configuration.error();
        auto factory = platform::x11::X11VirtualDisplayFactory::open(display, dir.path() / "randr.json");
        ASSERT_TRUE(factory) << factory.error();
        ASSERT_EQ((*factory)->strategy(), expected);
        std::shared_ptr<platform::DisplayConfiguration> arrangement = std::move(*configuration);
        fakes.realDisplays = std::make_shared<host::VirtualDisplayService>(
            **factory, arrangement, displayQueue, [](std::string_view) {}, [](std::chrono::milliseconds) {});
        const auto before = platform::x11::readArrangement(**x);
        ASSERT_TRUE(before);
        const std::uint32_t physical = arrangement->mainDisplay();
        const auto bounds = [&](std::uint32_t id) {
            for (const auto& d : arrangement->activeDisplays()) {
                if (d.id == id) return std::optional(d.bounds);
            }
            return std::optional<base::Rect>();
        };
        const auto physicalBounds = bounds(physical);
        ASSERT_TRUE(physicalBounds);

        startListening();
        auto device = connectDevice();
        const auto requestFit = [&](bool active) {
            device->send(textOf(DisplayAspectFitRequest{active, 1280, 800, 2.0}));
            handled(device);
        };
        const auto settle = [&] {
            while (displayQueue.runUntilIdle() + queue.runUntilIdle() > 0) {
            }
        };
        // The display made last, as the server lists it.
        const auto made = [&]() -> std::optional<std::uint32_t> {
            for (const auto& d : arrangement->activeDisplays()) {
                if (d.id != physical) return d.id;
            }
            return std::nullopt;
        };
        requestFit(true);
        advance(kSettle);
        settle();
        const auto first = made();
        ASSERT_TRUE(first);

        // The window sweep that adoption starts has made the virtual display main, at 1280x800
        // pixels; input stays with the physical display.
        EXPECT_EQ(arrangement->mainDisplay(), *first);
        EXPECT_EQ(bounds(*first), (base::Rect{0, 0, 1280, 800}));
        EXPECT_EQ(bounds(physical), (base::Rect{1280, 0, physicalBounds->width, physicalBounds->height}));
        EXPECT_EQ(fakes.input->inputMapping.displayID, physical);

        // Turning the fit off demotes the display at once, back where it was made, right of the
        // physical one; the display goes after, on the display queue.
        requestFit(false);
        EXPECT_EQ(arrangement->mainDisplay(), physical);
        EXPECT_EQ(bounds(physical), physicalBounds);
        EXPECT_EQ(bounds(*first), (base::Rect{physicalBounds->width, 0, 1280, 800}));
        settle();

        // A display made again is promoted again; the session's end leaves the server as it was.
        requestFit(true);
        advance(kSettle);
        settle();
        ASSERT_TRUE(made());
        EXPECT_EQ(arrangement->mainDisplay(), *made());
        logs.clear();
        auto next = takeOver("dev-2");
        settle();
        EXPECT_TRUE(
            logged("display aspect fit: post-release arrangement restored=true main=" + std::to_string(physical) +
                   " expected=Optional(" + std::to_string(physical) + ") surviving origins=1/1 virtual active=false"));
        EXPECT_EQ(platform::x11::readArrangement(**x), before);
        EXPECT_EQ(arrangement->mainDisplay(), physical);
    }

    testing::TempDir dir;
    ManualExecutor displayQueue;  // "zq2.vdisplay"
};

TEST_F(HostAspectX11Test, AnAspectSessionSpansAHeadlessServerAndLeavesItAsItWas) {
    auto desktop = X11TestDesktop::start();
    if (!desktop) return skipOrFailWithoutService("Xvfb: " + desktop.error());
    runAspectSession(desktop->server->display(), platform::x11::VirtualDisplayStrategy::span);
}

TEST_F(HostAspectX11Test, AnAspectSessionUsesASpareOutputAndLeavesItAsItWas) {
    if (!XorgDummyServer::runnable()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
    auto server = XorgDummyServer::start();
    if (!server) return skipOrFailWithoutService(server.error());
    runAspectSession((*server)->display(), platform::x11::VirtualDisplayStrategy::spareOutput);
}

}  // namespace
}  // namespace orvanta::testing
