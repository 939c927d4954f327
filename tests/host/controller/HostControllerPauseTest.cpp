// Pause, unlock, the blackout covers and revocation as the controller wires them, on the wire: the
// lock and the display's sleep reach the host through its own polls as virtual time passes.
#include <gtest/gtest.h>

#include "HostControllerDispatchSupport.h"
#include "support/FakeSessionState.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using protocol::ControlMessage;
using Calls = std::vector<std::string>;

class HostPauseTest : public HostDispatchWireTest {
protected:
    void SetUp() override {
        controlFakes.displaySleep = display;
        startListening();
    }

    std::optional<base::Json> notice(const WireDevice& device) {
        return await([&] { return device->nextText("notice"); });
    }
    static base::Json locked(const std::string& message) {
        return {{"type", "notice"}, {"kind", "locked"}, {"message", message}};
    }
    static base::Json bare(const char* kind) { return {{"type", "notice"}, {"kind", kind}}; }

    // The display sleeps, wakes or cannot be read, as the host's next sleep poll finds it.
    void setDisplayAsleep(std::optional<bool> asleep) {
        display->asleep = asleep;
        advance(host::PauseControl::kDisplaySleepPollInterval);
    }
    // The calls to the fakes since the last look, of those named.
    Calls calls(const std::vector<std::string>& named) {
        Calls found;
        std::ranges::copy_if(*fakes.log, std::back_inserter(found),
                             [&](const std::string& call) { return std::ranges::find(named, call) != named.end(); });
        fakes.log->clear();
        return found;
    }
    long count(std::string_view line) const { return std::ranges::count(logs, line); }
    // A clipboard channel of the device through the listener, taken by the clipboard component.
    std::unique_ptr<HostControlDevice> clipboardOf(const std::string& deviceId, const std::string& token) {
        const auto peers = controlFakes.clipboard->peers.size();
        auto channel = connect(
            base::Json{{"type", "hello"}, {"purpose", "clipboard"}, {"token", token}, {"deviceId", deviceId}}.dump());
        EXPECT_TRUE(drive([&] { return controlFakes.clipboard->peers.size() > peers; }));
        return channel;
    }

    std::shared_ptr<FakeSessionState> display = std::make_shared<FakeSessionState>();
};

TEST_F(HostPauseTest, PausingStopsInputAndPipelineInOrderAndResumingTellsTheDevice) {
    auto device = connectDevice();
    auto video = stream(device);
    const Calls effects = {"input.releaseAll", "capture.stop", "encoder.invalidate"};
    fakes.log->clear();
    setScreenLocked(true);
    EXPECT_EQ(calls(effects), effects);
    EXPECT_EQ(notice(device), bare("locked"));
    setDisplayAsleep(true);  // a second reason to pause changes nothing
    EXPECT_EQ(calls(effects), Calls{});
    setDisplayAsleep(false);
    setScreenLocked(false);
    EXPECT_EQ(notice(device), bare("unlocked"));
    EXPECT_EQ(count("paused (lock or display sleep)"), 1);
    EXPECT_EQ(count("resumed"), 1);
    EXPECT_LT(std::ranges::find(logs, "paused (lock or display sleep)"), std::ranges::find(logs, "resumed"));
}

TEST_F(HostPauseTest, DisplaySleepPausesAndWakeResumesWhenUnlocked) {
    auto device = connectDevice();
    setDisplayAsleep(true);
    EXPECT_EQ(notice(device), bare("locked"));
    EXPECT_EQ(count("paused (lock or display sleep)"), 1);
    setDisplayAsleep(std::nullopt);  // unknown changes nothing
    EXPECT_EQ(count("resumed"), 0);
    setDisplayAsleep(false);
    EXPECT_EQ(notice(device), bare("unlocked"));
    EXPECT_EQ(count("resumed"), 1);
}

// A display that tells of its sleep is read at the start and on its news, never polled.
class HostPauseNewsTest : public HostPauseTest {
protected:
    void SetUp() override {
        display->givesNews = true;
        display->asleep = true;
        HostPauseTest::SetUp();
    }
};

TEST_F(HostPauseNewsTest, ADisplayThatTellsOfItsSleepIsReadOnItsNews) {
    queue.runUntilIdle();
    EXPECT_EQ(count("paused (lock or display sleep)"), 1) << "asleep at the start";
    ASSERT_TRUE(display->onNews);
    auto device = connectDevice();
    EXPECT_EQ(notice(device), bare("locked"));
    display->asleep = false;
    advance(3s);
    EXPECT_EQ(count("resumed"), 0) << "no poll";
    display->onNews();
    queue.runUntilIdle();
    EXPECT_EQ(notice(device), bare("unlocked"));
    EXPECT_EQ(count("resumed"), 1);
}

// The typing itself, its spacing and its back-off are PauseControl's; here the request's way
// there and the notices' way back.
TEST_F(HostPauseTest, UnlockRequestsReachThePauseOnlyFromALocalRoute) {
    const auto unlock = textOf(protocol::UnlockRequest{"pw"});
    {
        auto lan = connectOverLan("dev-1");
        EXPECT_EQ(deliver(lan, unlock), std::vector<base::Json>{});
        setScreenLocked(true);
        EXPECT_EQ(notice(lan), bare("locked"));  // the first notice: the LAN request had none
        setScreenLocked(false);
        endSessionBySilence();
    }
    auto device = connectDevice("dev-1");
    device->send(unlock);  // not paused: nothing to unlock
    EXPECT_EQ(notice(device), bare("unlocked"));

    setScreenLocked(true);
    EXPECT_EQ(notice(device), bare("locked"));
    fakes.input->result = host::InputResult::needsAccessibility;  // the system's lock screen needs trust
    device->send(unlock);
    EXPECT_EQ(notice(device), locked("ロック解除には Mac の「アクセシビリティ」で Orvanta の許可が必要です。"));
    EXPECT_EQ(notice(device), bare("accessibilityNeeded"));
}

// The covers' rule is PauseControl's; here the session's phase and the preference reach it.
TEST_F(HostPauseTest, BlackoutFollowsTheSessionAndTheUsersPreference) {
    const Calls covers = {"blackout.on", "blackout.off"};
    fakes.log->clear();
    auto device = connectDevice();
    EXPECT_EQ(calls(covers), Calls{"blackout.on"});
    detach(device);
    EXPECT_EQ(calls(covers), Calls{});
    advance(host::SessionHub::kDetachWait);
    ASSERT_TRUE(drive([&] { return logged("session ended: detach expired"); }));
    EXPECT_EQ(calls(covers), Calls{"blackout.off"});

    auto again = connectDevice("dev-1", device.token);
    EXPECT_EQ(calls(covers), Calls{"blackout.on"});
    controller->setBlackout(false);
    drive([&] { return queue.runUntilIdle() + main.runUntilIdle() == 0; });
    EXPECT_EQ(calls(covers), Calls{"blackout.off"});
    EXPECT_FALSE(shown().blackoutEnabled);
    EXPECT_EQ(settings->boolean(host::StoredHostSettings::kBlackoutKey), false);
    EXPECT_TRUE(logged("blackout setting: off"));
}

TEST_F(HostPauseTest, RevokingClosesEveryConnectionOfTheDeviceWithItsCode) {
    auto device = connectDevice("dev-1");
    auto video = openVideo(device);
    auto clipboard = clipboardOf("dev-1", device.token);
    auto otherClipboard = clipboardOf("dev-2", pairDevice("dev-2", "Phone"));
    auto peer = joinAsController("dev-3");
    ASSERT_EQ(controlFakes.clipboard->peers.size(), 2u);

    std::optional<bool> result;
    controller->revoke("dev-1", [&](bool done) { result = done; });
    ASSERT_TRUE(drive([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    const std::pair<int, std::string> revoked{4005, "revoked"};
    EXPECT_EQ(await([&] { return device->nextClose(); }), revoked);
    EXPECT_EQ(await([&] { return video->nextClose(); }), revoked);
    EXPECT_EQ(await([&] { return clipboard->nextClose(); }), revoked);
    EXPECT_EQ(await([&] { return peer->nextClose(); })->first, 1001);  // ended with the main session
    EXPECT_EQ(controlFakes.clipboard->peers.size(), 1u);
    EXPECT_TRUE(stillOpen(*otherClipboard));
    EXPECT_FALSE(registry->authenticate(device.token, "dev-1"));
    EXPECT_TRUE(logged("revoked dev-1"));
    // No session is left: the next device is welcomed.
    connectDevice("dev-4");
}

// A device known to the host but kept waiting: revoking it closes the waiting connection and its
// controller-role connection beside another device's session.
TEST_F(HostPauseTest, RevokingReachesTheDevicesWaitingAndControllerConnections) {
    auto device = connectDevice("dev-2");
    auto peer = joinAsController("dev-1");
    auto waiting = connect(textOf(helloOf(peer.token, "dev-1")));
    ASSERT_TRUE(await([&] { return waiting->nextText("busy"); }));

    std::optional<bool> result;
    controller->revoke("dev-1", [&](bool done) { result = done; });
    ASSERT_TRUE(drive([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    EXPECT_EQ(await([&] { return waiting->nextClose(); }), (std::pair<int, std::string>{4005, "revoked"}));
    EXPECT_EQ(await([&] { return peer->nextClose(); }), (std::pair<int, std::string>{1001, "revoked"}));
    EXPECT_TRUE(stillServed(device));
}

TEST_F(HostPauseTest, AFailedRevocationLeavesTheConnections) {
    auto device = connectDevice("dev-1");
    secrets->failSave = -1;
    std::optional<bool> result;
    controller->revoke("dev-1", [&](bool done) { result = done; });
    ASSERT_TRUE(drive([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_TRUE(stillServed(device));
    EXPECT_EQ(shown().connectedName, "Tab");
    EXPECT_TRUE(std::ranges::any_of(logs, [](const std::string& line) { return line.starts_with("revoke failed: "); }));
}

}  // namespace
}  // namespace orvanta::testing
