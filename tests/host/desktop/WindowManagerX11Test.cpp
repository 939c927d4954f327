// The window logic against a real X server with openbox, on windows the test makes itself and
// attributes to a child process, as another application's windows would be.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>

#include "host/desktop/WindowFollow.h"
#include "host/desktop/WindowManager.h"
#include "platform/x11/X11WindowSystem.h"
#include "support/FakeIconRenderer.h"
#include "support/ManualExecutor.h"
#include "support/X11TestWindows.h"
#include "support/XvfbFixture.h"

namespace orvanta::host {
namespace {

class WindowManagerX11Test : public ::testing::Test {
protected:
    std::unique_ptr<platform::x11::X11WindowSystem> system;
    std::unique_ptr<testing::X11TestWindows> windows;
    testing::FakeIconRenderer icons;
    // openbox applies moves asynchronously, and on a loaded machine later than the product's settle
    // bound: the manager runs on a clock twenty times slower, so a frame check waits long enough.
    struct SlowClock final : base::Clock {
        std::uint64_t uptimeMicros() const override { return base::SystemClock::shared().uptimeMicros() / 20; }
    } slowClock;
    std::unique_ptr<WindowManager> manager;
    std::vector<std::string> logLines;
    pid_t child = -1;

    void SetUp() override {
        ORVANTA_REQUIRE_XVFB(testing::XvfbOptions{.windowManager = true});
        auto opened = platform::x11::X11WindowSystem::open(display);
        auto client = testing::X11TestWindows::open(display);
        ASSERT_TRUE(opened && client);
        system = std::move(*opened);
        windows = std::move(*client);
        manager = std::make_unique<WindowManager>(*system, icons, slowClock,
                                                  [this](std::string_view line) { logLines.emplace_back(line); });
        child = fork();
        if (child == 0) {
            for (;;) pause();
        }
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    xcb_window_t open(const std::string& title) {
        testing::TestWindowSpec spec;
        spec.title = title;
        spec.pid = child;
        spec.className = "Tester";
        auto window = windows->create(spec);
        EXPECT_TRUE(windows->waitManaged(window));
        return window;
    }
    // The child's on-screen aspect windows, front to back.
    std::vector<std::uint32_t> front() {
        std::vector<std::uint32_t> ids;
        auto list = manager->aspectWindows();
        for (const auto& window : list.value()) {
            if (window.pid == child) ids.push_back(window.id);
        }
        return ids;
    }
    AspectWindow aspect(xcb_window_t window) { return manager->aspectWindow(window).value(); }
    // The desktop's work area, where the window manager puts a maximised frame.
    std::optional<base::Rect> workArea() {
        auto* c = windows->get();
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, windows->root(), windows->atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4),
            nullptr);
        std::optional<base::Rect> area;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            area = base::Rect{static_cast<double>(values[0]), static_cast<double>(values[1]),
                              static_cast<double>(values[2]), static_cast<double>(values[3])};
        }
        std::free(reply);
        return area;
    }
    WindowTarget resolved(xcb_window_t window) {
        auto resolution = manager->resolveAspectWindow(aspect(window), [] { return true; });
        EXPECT_TRUE(std::holds_alternative<WindowTarget>(resolution));
        return std::get<WindowTarget>(resolution);
    }
};

TEST_F(WindowManagerX11Test, ListsInStackingOrderAndRaises) {
    auto a = open("first");
    auto b = open("second");
    auto c = open("third");
    ASSERT_TRUE(windows->waitUntil([&] { return front() == std::vector<std::uint32_t>{c, b, a}; }));
    auto listed = manager->openWindows();
    auto mine = std::ranges::find(listed, a, &OpenWindowInfo::windowId);
    ASSERT_NE(mine, listed.end());
    EXPECT_EQ(*mine, (OpenWindowInfo{a, child, "Tester", "first"}));

    auto target = manager->target(*manager->shareableWindow(a), true);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->owner, WindowOwner::of(child));
    manager->raise(*target);
    EXPECT_TRUE(windows->waitUntil([&] { return front().front() == a; }));
}

TEST_F(WindowManagerX11Test, MovesAndResizesToAConfirmedFrame) {
    auto window = open("moving");
    auto target = resolved(window);
    auto always = [] { return true; };
    const base::Rect wanted{100, 80, 700, 500};
    auto result = manager->applyAspectFrame(target.appWindow, wanted, false, true, always);
    EXPECT_TRUE(result.matches) << result.diagnostic;
    EXPECT_TRUE(framesMatch(aspect(window).frame, wanted));

    // A maximised window is let out of that state to move, and gets it back when moved back.
    windows->requestState(window, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    // Openbox sets the state before it has resized and moved the frame, and a frame read meanwhile
    // mixes old and new geometry: the maximised frame is the one that fills the work area.
    const auto maximised = workArea();
    ASSERT_TRUE(maximised);
    ASSERT_TRUE(windows->waitUntil([&] {
        return windows->hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ") && aspect(window).frame == *maximised;
    }));
    result = manager->applyAspectFrame(target.appWindow, {300, 200, 640, 400}, false, true, always);
    EXPECT_TRUE(result.matches) << result.diagnostic;
    EXPECT_FALSE(windows->hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT"));
    // Back at its maximised frame the window is maximised again; openbox then settles the frame
    // itself (its decorations come and go), so only the state is compared.
    manager->applyAspectFrame(target.appWindow, *maximised, false, true, always);
    EXPECT_TRUE(windows->waitUntil([&] { return windows->hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ"); }));

    auto positionOnly = manager->applyAspectFrame(target.appWindow, {50, 60, 1, 1}, true, true, always);
    EXPECT_TRUE(positionOnly.matches) << positionOnly.diagnostic;
}

TEST_F(WindowManagerX11Test, MinimisedWindowsAreSkippedAndExcluded) {
    auto shown = open("shown");
    auto hidden = open("hidden");
    windows->iconify(hidden);
    ASSERT_TRUE(windows->waitUntil([&] { return front() == std::vector<std::uint32_t>{shown}; }));
    auto resolution = manager->resolveAspectWindow(aspect(hidden), [] { return true; });
    ASSERT_TRUE(std::holds_alternative<AspectExcluded>(resolution));
    EXPECT_EQ(std::get<AspectExcluded>(resolution).reason,
              "pid=" + std::to_string(child) + " CGWindowID=" + std::to_string(hidden) + " AXMinimized=true");
}

TEST_F(WindowManagerX11Test, FollowsNewWindowsAndTheEndOfTheFollowedOne) {
    using Kind = WindowFollowObserver::Event::Kind;
    auto first = open("first");
    testing::ManualExecutor executor;
    std::vector<WindowFollowObserver::Event> events;
    auto follow = WindowFollowObserver::create(*system, *manager, resolved(first), executor,
                                               [&](const auto& event) { events.push_back(event); });
    ASSERT_TRUE(follow);
    auto seen = [&](WindowFollowObserver::Event event) {
        return executor.runUntil([&] { return std::ranges::find(events, event) != events.end(); },
                                 std::chrono::seconds(5));
    };
    auto second = open("second");
    EXPECT_TRUE(seen({Kind::created, second}));
    EXPECT_TRUE(seen({Kind::focused, second}));
    windows->destroy(first);
    EXPECT_TRUE(seen({Kind::destroyed, std::nullopt}));
}

}  // namespace
}  // namespace orvanta::host
