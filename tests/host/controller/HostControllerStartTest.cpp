// Start-up, the stored defaults, the listener's status and what the controller publishes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>

#include "HostControllerHarness.h"
#include "support/TempDir.h"

namespace orvanta::testing {
namespace {

using host::ListenState;
using host::StoredHostSettings;

TEST_F(HostControllerTest, StartsOnceAndListensOnLoopback) {
    startListening();
    controller->start();
    drive([] { return true; });
    EXPECT_NE(port, 0);
    EXPECT_EQ(shown().statusText, "待受中（127.0.0.1:8766）");
    // The port it really listens on (ephemeral here).
    EXPECT_EQ(std::ranges::count(logs, "server ready on 127.0.0.1:" + std::to_string(port)), 1);
    // One timer set: a second start would double the housekeeping ticks.
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(fakes.sender->stallChecks.size(), 4u);
}

TEST_F(HostControllerTest, ShowsStartingUntilTheListenerAnswers) {
    create();
    EXPECT_EQ(shown().statusText, "起動中");
    EXPECT_EQ(shown().listenState, ListenState::starting);
}

TEST_F(HostControllerTest, ListenerThatCannotStartLeavesTheControllerRunningWithTheFailure) {
    boost::asio::ip::tcp::acceptor taken(transport->context(), {boost::asio::ip::address_v4::loopback(), 0});
    loopbackPort = taken.local_endpoint().port();
    create();
    controller->start();
    ASSERT_TRUE(drive([&] { return shown().listenState == ListenState::failed; }));
    EXPECT_TRUE(shown().statusText.starts_with("待受に失敗: ")) << shown().statusText;
    EXPECT_GT(shown().statusText.size(), std::string_view("待受に失敗: ").size());
    // The log gives the same reason.
    const std::string reason = shown().statusText.substr(std::string_view("待受に失敗: ").size());
    EXPECT_EQ(std::ranges::count(logs, "server failed: " + reason), 1) << ::testing::PrintToString(logs);
    advance(std::chrono::milliseconds(250));
    EXPECT_EQ(fakes.sender->stallChecks.size(), 1u);
}

// The loopback listener's socket stops accepting, as a listener failing under a running host
// does: its pending accept ends with an error that is not transient.
void failListener(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port) {
            ::shutdown(fd, SHUT_RD);
        }
    }
}

// A failed listener stops the server, which ends the device's connections too: the session waits
// for its device as after any lost connection, and when that wait ends the failure is on screen
// again rather than a listening status that no longer holds.
TEST_F(HostControllerTest, SessionEndKeepsTheListenerFailureOnScreen) {
    startListening();
    auto device = connectDevice();
    failListener(port);
    ASSERT_TRUE(drive([&] { return shown().listenState == ListenState::failed; }));
    ASSERT_TRUE(drive([&] { return shown().statusText.starts_with("復帰待ち: "); })) << shown().statusText;
    advance(host::SessionHub::kDetachWait);
    ASSERT_TRUE(drive([&] { return logged("session ended: detach expired"); }));
    EXPECT_TRUE(drive([&] { return shown().statusText.starts_with("待受に失敗: "); })) << shown().statusText;
}

struct StoredCase {
    std::string name;
    std::optional<base::SettingsValue> highRes;
    std::optional<base::SettingsValue> blackout;
    bool virtualDisplays;
    bool highResShown, highResOn, blackoutOn;
};

class StoredDefaults : public HostControllerTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredDefaults, AreReadAndShown) {
    const auto& c = GetParam();
    if (c.highRes) settings->set(StoredHostSettings::kHighResKey, *c.highRes);
    if (c.blackout) settings->set(StoredHostSettings::kBlackoutKey, *c.blackout);
    fakes.virtualDisplaysAvailable = c.virtualDisplays;
    startListening();
    EXPECT_EQ(shown().highResEnabled, c.highResShown);
    EXPECT_EQ(shown().highResAvailable, c.virtualDisplays);
    EXPECT_EQ(shown().blackoutEnabled, c.blackoutOn);
    // In force: a connected device's session is covered, and a switch to off is news only to a
    // high-resolution mode that was on.
    auto device = connectDevice();
    EXPECT_EQ(std::ranges::count(*fakes.log, "blackout.on"), c.blackoutOn ? 1 : 0);
    controller->setHighRes(false);
    drive([] { return true; });
    EXPECT_EQ(logged("high-res mode: off"), c.highResOn);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StoredDefaults,
    ::testing::Values(StoredCase{"NothingStored", std::nullopt, std::nullopt, false, false, false, true},
                      // Shown on, yet not in force without virtual displays.
                      StoredCase{"HighResWithoutVirtualDisplays", true, false, false, true, false, false},
                      StoredCase{"BothOn", true, true, true, true, true, true},
                      StoredCase{"BlackoutStoredAsNumber", false, base::SettingsValue(std::int64_t{0}), true, false,
                                 false, false}),
    [](const auto& test) { return test.param.name; });

TEST_F(HostControllerTest, RegistryThatFailedToLoadIsLoggedAndItsDevicesKept) {
    secrets->failLoad = -25291;
    create();
    ASSERT_FALSE(logs.empty());
    EXPECT_TRUE(logs.front().starts_with("registry load error: ")) << logs.front();
    EXPECT_TRUE(shown().devices.empty());
}

TEST_F(HostControllerTest, AdvertisesTheStoredNameTrimmedElseTheComputerName) {
    TempDir dir;
    machineInfo = dir.path() / "machine-info";
    std::ofstream(machineInfo) << "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Studio One\"\n";
    const struct {
        std::optional<std::string> stored;
        std::string advertised;
    } cases[] = {{" Living room\n", "Living room"},
                 // Full-width and no-break spaces, as the host screens trim them.
                 {"\u3000居間\u00a0", "居間"},
                 {" \n\t", "Studio One"},
                 {"\u3000\u2003", "Studio One"},
                 {std::nullopt, "Studio One"}};
    for (const auto& c : cases) {
        if (c.stored) {
            settings->set(StoredHostSettings::kDeviceNameKey, *c.stored);
        } else {
            settings->remove(StoredHostSettings::kDeviceNameKey);
        }
        controller.reset();
        startListening();
        ASSERT_TRUE(drive([&] { return !advertiser->published.empty(); }));
        EXPECT_EQ(advertiser->published.back().name, c.advertised);
    }
}

// Which sessions the links list is the session hub's test; here, that a change is published once.
// A session's end with a controller reaches the links twice (the controller's close and the
// connected name) and publishes them once.
TEST_F(HostControllerTest, PublishesLinksOnlyWhenTheyChange) {
    startListening();
    auto device = connectDevice("dev-1");
    auto other = joinAsController("dev-2");
    ASSERT_TRUE(drive([&] { return shown().links.size() == 2; }));
    std::vector<std::map<std::string, host::DeviceLink>> published;
    controller->published()->onChange = [&] { published.push_back(shown().links); };
    controller->stop();
    main.runUntilIdle();
    EXPECT_TRUE(shown().links.empty());
    // The connected name, the capture failure flag and the status come after it, each on its own.
    EXPECT_EQ(published.size(), 4u);
    EXPECT_TRUE(logged("session ended: host stopping"));
}

TEST_F(HostControllerTest, BlackoutCoversAConnectedSessionAndWaitsForTheRunningCaptureBeforeReveal) {
    startListening();
    auto device = connectDevice();
    EXPECT_EQ(std::ranges::count(*fakes.log, "blackout.on"), 1);

    auto video = openVideo(device);
    auto capture = fakes.media->capture();
    ASSERT_TRUE(capture);
    capture->finishStart(true);
    queue.runUntilIdle();
    bool revealed = false;
    fakes.blackout->beforeReveal([&] { revealed = true; });
    EXPECT_FALSE(revealed);  // waits for the controller's queue
    queue.runUntilIdle();
    EXPECT_TRUE(revealed);
    EXPECT_EQ(fakes.log->back(), "capture.updateOverlayExclusions");

    capture->display = false;
    revealed = false;
    fakes.blackout->beforeReveal([&] { revealed = true; });
    queue.runUntilIdle();
    EXPECT_TRUE(revealed);
    EXPECT_EQ(std::ranges::count(*fakes.log, "capture.updateOverlayExclusions"), 1);
}

TEST_F(HostControllerTest, SimulatedLockInstallsTheSimulatedEnvironmentOnStart) {
    environment["ZQ2_DEBUG_SIMULATE_LOCK"] = "pässword";
    startListening();
    EXPECT_EQ(fakes.simulatedPasswords, std::vector<std::string>{"pässword"});
    // The lock poll reads the simulated lock screen, which is locked, and not the system's.
    const int reads = fakes.unlock->reads;
    advance(std::chrono::seconds(1));
    EXPECT_EQ(fakes.unlock->reads, reads);
    EXPECT_TRUE(logged("paused (lock or display sleep)"));
    EXPECT_TRUE(logged("debug simulate-lock enabled (no real keystrokes)"));
}

// A start that meets a main thread already stopped for shutdown goes on without the simulation.
TEST_F(HostControllerTest, SimulatedLockIsSkippedWhenTheMainThreadHasStopped) {
    environment["ZQ2_DEBUG_SIMULATE_LOCK"] = "pässword";
    create();
    main.stop();
    controller->start();
    EXPECT_NO_THROW(queue.runUntilIdle());
    // The timers run, and the lock poll reads the system's lock screen.
    const int reads = fakes.unlock->reads;
    queue.advance(std::chrono::seconds(1));
    EXPECT_EQ(fakes.unlock->reads, reads + 1);
}

TEST_F(HostControllerTest, DebugPairingCodeFileIsPrivateAndReportedOnlyWhenWritten) {
    TempDir dir;
    const auto path = dir.path() / "code.txt";
    std::ofstream(path) << "stale";
    ::chmod(path.c_str(), 0644);
    environment["ZQ2_DEBUG_PAIR_FILE"] = path.string();
    startListening();
    std::ifstream written(path);
    std::string text((std::istreambuf_iterator<char>(written)), {});
    EXPECT_FALSE(shown().codeText);  // written, not shown
    EXPECT_EQ(pair(pairBody(text, "dev-1")).status, "200 OK");  // the active code
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(logged("debug pairing code written to file"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

    controller.reset();
    logs.clear();
    environment["ZQ2_DEBUG_PAIR_FILE"] = (dir.path() / "missing" / "code.txt").string();
    startListening();
    EXPECT_FALSE(logged("debug pairing code written to file"));
    EXPECT_TRUE(std::ranges::any_of(
        logs, [](const std::string& line) { return line.starts_with("debug pairing code not written: "); }));
}

TEST_F(HostControllerTest, DiagnosticsRunOnlyWhenTheEnvironmentAsksForThem) {
    const auto diagnostics = [&] {
        return std::ranges::count_if(*fakes.log, [](const std::string& line) {
            return line.starts_with("blackoutSnapshot") || line == "dualCaptureTest";
        });
    };
    environment["ZQ2_DEBUG_BLACKOUT_SHOT"] = "";
    environment["ZQ2_DUAL_TEST"] = "yes";
    startListening();
    EXPECT_EQ(diagnostics(), 0);
    EXPECT_FALSE(logged("debug blackout snapshot enabled"));

    controller.reset();
    fakes.log->clear();
    environment["ZQ2_DEBUG_BLACKOUT_SHOT"] = "/tmp/shot";
    environment["ZQ2_DUAL_TEST"] = "1";
    TempDir dir;
    environment["ZQ2_DEBUG_PAIR_FILE"] = (dir.path() / "code.txt").string();
    create();
    EXPECT_EQ(std::ranges::count(*fakes.log, "blackoutSnapshot /tmp/shot"), 1);
    EXPECT_TRUE(logged("debug blackout snapshot enabled"));
    controller->start();
    ASSERT_TRUE(drive([&] { return shown().listenState == host::ListenState::ready; }));
    fakes.media->encoderQueue.runUntilIdle();
    EXPECT_TRUE(logged("debug pairing code written to file"));
    EXPECT_EQ(std::ranges::count(*fakes.log, "dualCaptureTest"), 1);
    EXPECT_EQ(std::ranges::count(*fakes.log, "dual test: no display"), 1);
}

}  // namespace
}  // namespace orvanta::testing
