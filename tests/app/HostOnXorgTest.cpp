// The real host on an Xorg desktop with the dummy driver and openbox, where a virtual display is a
// spare output: however the host ends while a window fit or display aspect fit holds one, the
// displays and the windows end up as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <chrono>
#include <string>

#include "platform/x11/X11RandrArrangement.h"
#include "platform/x11/X11WindowSystem.h"
#include "protocol/ControlMessages.h"
#include "support/FakeHostDevice.h"
#include "support/LoopbackDevice.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/TestHostProcess.h"
#include "support/X11TestWindows.h"
#include "support/XorgDummyFixture.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDeviceId = "dev-xorg";
constexpr int kViewportWidth = 1280;
constexpr int kViewportHeight = 720;
// Where the window stands before anything moves it: inside the physical display, away from where
// a fit would centre it.
constexpr platform::Point kStart{101, 120};
constexpr auto kFitDeadline = 40s;

enum class Fit { window, displayAspect };

std::string text(const std::optional<base::Rect>& r) {
    if (!r) return "none";
    return "(" + std::to_string(r->x) + ", " + std::to_string(r->y) + ", " + std::to_string(r->width) + ", " +
           std::to_string(r->height) + ")";
}

class HostOnXorgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XorgDummyServer::runnable()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
        auto started = XorgDummyServer::start();
        if (!started) return skipOrFailWithoutService(started.error());
        server = std::move(*started);
        auto managed = server->startWindowManager();
        ASSERT_TRUE(managed) << managed.error();
        auto x = platform::x11::XConnection::open(server->display());
        auto system = platform::x11::X11WindowSystem::open(server->display());
        auto opened = X11TestWindows::open(server->display());
        ASSERT_TRUE(x && system && opened);
        randr = std::move(*x);
        windowSystem = std::move(*system);
        windows = std::move(*opened);

        TestWindowSpec spec;
        spec.title = "fitted";
        spec.pid = ::getpid();
        spec.width = 400;
        spec.height = 300;
        window = windows->create(spec);
        ASSERT_TRUE(windows->waitManaged(window));
        windowSystem->move({static_cast<std::int32_t>(::getpid()), window}, kStart);
        ASSERT_TRUE(waitUntil([&] { return frame() && frame()->x == kStart.x && frame()->y == kStart.y; }, 5s));
        before = *frame();
        auto arrangement = platform::x11::readArrangement(*randr);
        ASSERT_TRUE(arrangement) << arrangement.error();
        arrangementBefore = *arrangement;
    }

    std::optional<base::Rect> frame() {
        const auto description = windowSystem->windowDescription(window);
        return description ? description->bounds : std::nullopt;
    }

    void startHost() {
        auto started = TestHostProcess::start(ORVANTA_TEST_HOST, home.path(), {"DISPLAY=" + server->display()});
        ASSERT_TRUE(started) << started.error();
        host = std::move(*started);
    }

    // A paired device's session, its window or whole display fitted onto a virtual display: done
    // once the window stands there.
    void fitOntoAVirtualDisplay(Fit fit) {
        const auto answer = postPair(host->loopbackPort(), pairBody(host->pairCode(), std::string(kDeviceId)));
        ASSERT_EQ(answer.status, "200 OK") << host->output();
        const std::string hello =
            padHello(answer.body.value("deviceToken", ""), std::string(kDeviceId), kViewportWidth, kViewportHeight, 60);
        auto opened = LoopbackSession::open(host->loopbackPort(), hello, false);
        ASSERT_TRUE(opened) << opened.error() << host->output();
        session = std::move(*opened);
        const protocol::ControlMessage request =
            fit == Fit::window
                ? protocol::ControlMessage(protocol::FitWindowTarget{window, kViewportWidth, kViewportHeight})
                : protocol::ControlMessage(
                      protocol::DisplayAspectFitRequest{true, kViewportWidth, kViewportHeight, std::nullopt});
        session->send(request.jsonString().value());
        const std::string placed = fit == Fit::window ? " on virtual " : "display aspect fit: promoted virtual display";
        const auto onVirtualDisplay = [&] {
            return host->output().find(placed) != std::string::npos && frame() && frame()->x != before.x;
        };
        ASSERT_TRUE(waitUntil(onVirtualDisplay, kFitDeadline)) << host->output();
    }

    void expectAsBefore() {
        EXPECT_EQ(platform::x11::readArrangement(*randr), arrangementBefore) << host->output();
        EXPECT_EQ(text(frame()), text(before)) << host->output();
    }
    // The files of saved window frames in the host's state folder.
    std::vector<std::string> savedFrameFiles() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path() / "state", ec)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with("aspect-windows-") || name.starts_with("fitted-window-")) found.push_back(name);
        }
        return found;
    }
    bool logged(std::string_view part) const { return host->output().find(part) != std::string::npos; }

    std::unique_ptr<XorgDummyServer> server;
    std::unique_ptr<platform::x11::XConnection> randr;
    std::shared_ptr<platform::x11::X11WindowSystem> windowSystem;
    std::unique_ptr<X11TestWindows> windows;
    xcb_window_t window = 0;
    base::Rect before;
    platform::x11::RandrArrangement arrangementBefore;
    TempDir home{"xorg-host"};
    std::unique_ptr<TestHostProcess> host;
    std::unique_ptr<LoopbackSession> session;
};

class HostQuitOnXorgTest : public HostOnXorgTest, public ::testing::WithParamInterface<Fit> {};

// A quit (SIGTERM, as Ctrl+C and the menu's quit end the application) while the virtual display is
// in use ends cleanly: exit status 0, so no sanitizer found a fault, with the arrangement and the
// window back as they were.
TEST_P(HostQuitOnXorgTest, QuitsCleanlyWithEverythingPutBack) {
    startHost();
    fitOntoAVirtualDisplay(GetParam());
    EXPECT_EQ(host->terminate(), 0) << host->output();
    EXPECT_EQ(host->output().find("Sanitizer"), std::string::npos) << host->output();
    expectAsBefore();
    // The windows are back: no start needs to look at them again.
    EXPECT_EQ(savedFrameFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Fits, HostQuitOnXorgTest, ::testing::Values(Fit::window, Fit::displayAspect),
                         [](const auto& test) { return test.param == Fit::window ? "WindowFit" : "DisplayAspectFit"; });

class HostKilledOnXorgTest : public HostOnXorgTest, public ::testing::WithParamInterface<Fit> {};

// A host killed while the window stands on the virtual display leaves its frame on disk; the user
// then moves the window, and the next start leaves it where the user put it.
TEST_P(HostKilledOnXorgTest, TheNextStartLeavesAWindowTheUserMovedSince) {
    startHost();
    fitOntoAVirtualDisplay(GetParam());
    host->kill();
    session.reset();
    ASSERT_NE(savedFrameFiles(), std::vector<std::string>{});
    const platform::Point movedTo{300, 400};
    windowSystem->move({static_cast<std::int32_t>(::getpid()), window}, movedTo);
    ASSERT_TRUE(waitUntil([&] { return frame() && frame()->x == movedTo.x && frame()->y == movedTo.y; }, 5s));
    const auto moved = *frame();
    startHost();
    EXPECT_TRUE(waitUntil([&] { return logged("windows left moved by an earlier run"); }, 10s)) << host->output();
    EXPECT_EQ(text(frame()), text(moved)) << host->output();
    EXPECT_EQ(platform::x11::readArrangement(*randr), arrangementBefore) << host->output();
    EXPECT_EQ(host->terminate(), 0) << host->output();
}

INSTANTIATE_TEST_SUITE_P(Fits, HostKilledOnXorgTest, ::testing::Values(Fit::window, Fit::displayAspect),
                         [](const auto& test) { return test.param == Fit::window ? "WindowFit" : "DisplayAspectFit"; });

// The window manager applies the move putting the fitted window back only after the virtual
// display has gone: the release still finds the window there, and sends it where the fit found it.
TEST_F(HostOnXorgTest, AWindowPutBackLateStillEndsWhereTheFitFoundIt) {
    startHost();
    fitOntoAVirtualDisplay(Fit::window);
    const pid_t windowManager = server->windowManagerPid();
    ASSERT_GT(windowManager, 0);
    ASSERT_EQ(::kill(windowManager, SIGSTOP), 0);
    session->send(protocol::ControlMessage(protocol::UnfitWindow{}).jsonString().value());
    const bool swept = waitUntil([&] { return logged("additional windows from virtual id="); }, 20s);
    ::kill(windowManager, SIGCONT);
    ASSERT_TRUE(swept) << host->output();
    EXPECT_TRUE(waitUntil([&] { return frame() == before; }, 10s)) << host->output();
    expectAsBefore();
    EXPECT_EQ(host->terminate(), 0) << host->output();
}

// A host killed while its fitted window stands on the virtual display leaves both behind; the next
// start puts the arrangement back and the window where the fit found it.
TEST_F(HostOnXorgTest, TheNextStartAfterAKillPutsTheFittedWindowBack) {
    startHost();
    fitOntoAVirtualDisplay(Fit::window);
    host->kill();
    session.reset();
    startHost();
    EXPECT_TRUE(waitUntil([&] { return frame() == before; }, 5s)) << host->output();
    expectAsBefore();
    EXPECT_EQ(host->terminate(), 0) << host->output();
}

}  // namespace
}  // namespace orvanta::testing
