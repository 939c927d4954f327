// Two devices contending for the host over its own listener: busy and each way out of it, the
// controller session, detach with its 60 s return window, and the order of a session's end. A
// silent session superseded is the session hub's test: here the keep-alive ends it first.
#include "HostControllerHelloSupport.h"
#include "support/FakeHostComponents.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using Close = std::pair<int, std::string>;

class HostWaitingTest : public HostHelloTest {
protected:
    // The connected device's name, as the host shows it.
    bool showsConnected(const std::string& name) {
        return drive([&] { return shown().connectedName == name; });
    }

    // A second device's connection, answered "busy".
    std::unique_ptr<HostControlDevice> busy(const std::string& token, const std::string& deviceId) {
        auto device = open(hello(token, deviceId));
        EXPECT_TRUE(await([&] { return device->nextText("busy"); }));
        return device;
    }
};

TEST_F(HostWaitingTest, AnotherDeviceIsToldBusyAndTakesOverOnRequest) {
    auto a = mainSession();
    auto b = busy(tokenB, "dev-b");
    EXPECT_TRUE(logged("busy sent to dev-b"));
    EXPECT_TRUE(logged("control waiting: hello decides (resume / supersede / busy)"));
    EXPECT_TRUE(showsConnected("Tablet A"));
    b->send(R"({"type":"takeOver"})");
    const auto notice = await([&] { return a->nextText("notice"); });
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->at("kind"), "takenOver");
    EXPECT_EQ(await([&] { return a->nextClose(); }), (Close{1001, "taken over"}));
    EXPECT_TRUE(await([&] { return b->nextText("welcome"); }));
    EXPECT_TRUE(showsConnected("Laptop B"));
    EXPECT_TRUE(logged("session taken over by dev-b"));
}

TEST_F(HostWaitingTest, WaitingHelloThatDoesNotDecodeIsClosed) {
    auto a = mainSession();
    auto waiter = open(R"({"type":"hello","token":"t"})");
    EXPECT_EQ(await([&] { return waiter->nextClose(); }), (Close{4002, "invalid message"}));
    EXPECT_TRUE(showsConnected("Tablet A"));
    EXPECT_EQ(
        shown().links,
        (std::map<std::string, host::DeviceLink>{{"dev-a", {host::LinkRole::main, host::ConnectionRoute::local}}}));
}

TEST_F(HostWaitingTest, WaitingDeviceWithABadTokenIsClosed) {
    auto a = mainSession();
    auto b = open(hello("forged", "dev-b"));
    EXPECT_EQ(await([&] { return b->nextClose(); }), (Close{4003, "auth failed"}));
    EXPECT_TRUE(logged("busy waiter auth failed"));
}

TEST_F(HostWaitingTest, SameDeviceResumesItsLiveSessionOnANewConnection) {
    auto old = connectDevice("dev-a", tokenA);
    fakes.log->clear();
    auto again = connect(hello(tokenA, "dev-a"));
    EXPECT_EQ(await([&] { return old->nextClose(); }), (Close{1001, "replaced"}));
    const auto welcome = await([&] { return again->nextText("welcome"); });
    ASSERT_TRUE(welcome);
    EXPECT_NE(welcome->at("sessionId"), old.answer.at("sessionId"));
    EXPECT_NE(welcome->at("videoTicket"), old.videoTicket);
    EXPECT_TRUE(logged("session resumed by dev-a"));
    const std::vector<std::string> expected = {"input.endSession dev-a", "sender.detach", "input.releaseKeys",
                                               "input.releasePointerInputs", "input.beginSession dev-a"};
    EXPECT_EQ(*fakes.log, expected);
    // The replaced connection's close no longer reaches the controller: the resumed session is
    // neither detached nor ended, and its ticket still opens the video.
    old->write(closeFrame(1001));
    EXPECT_TRUE(await([&] { return old->endsWithoutCloseFrame(); }));
    const WireDevice resumed{"dev-a", tokenA, std::move(again), *welcome, welcome->at("videoTicket")};
    EXPECT_TRUE(openVideo(resumed));
    EXPECT_FALSE(logged("session detached: waiting for dev-a to return"));
    EXPECT_FALSE(std::ranges::any_of(logs, [](const std::string& line) { return line.starts_with("session ended"); }));
}

TEST_F(HostWaitingTest, SecondWaitingConnectionDropsTheFirstWithoutACloseFrame) {
    auto a = mainSession();
    auto first = busy(tokenB, "dev-b");
    auto second = busy(tokenB, "dev-b");
    EXPECT_TRUE(await([&] { return first->endsWithoutCloseFrame(); }));
    second->send(R"({"type":"joinController"})");  // the second is the one waiting
    EXPECT_TRUE(await([&] { return second->nextText("controllerJoined"); }));
}

TEST_F(HostWaitingTest, ControllerJoinsBesideTheMainSessionAndIsReplacedByTheNext) {
    auto a = mainSession();
    auto first = busy(tokenB, "dev-b");
    first->send(R"({"type":"joinController"})");
    EXPECT_TRUE(await([&] { return first->nextText("controllerJoined"); }));
    EXPECT_TRUE(drive([&] { return shown().links.contains("dev-b"); }));
    EXPECT_EQ(shown().links.at("dev-b").role, host::LinkRole::controller);
    EXPECT_TRUE(logged("controller joined: dev-b"));

    auto second = busy(tokenB, "dev-b");
    second->send(R"({"type":"joinController"})");
    EXPECT_EQ(await([&] { return first->nextClose(); }), (Close{1001, "replaced"}));
    EXPECT_TRUE(await([&] { return second->nextText("controllerJoined"); }));
    // Its pong keeps it past the five seconds a silent controller is given (the text input behind
    // the pong tells that the pong has been read). The main session answers its pings too.
    advance(3s);
    for (auto* device : {second.get(), a.get()}) {
        device->send(R"({"type":"pong","id":1,"t":0,"clientTime":0})");
        device->send(textOf(protocol::TextInput{1, "x"}));
    }
    EXPECT_TRUE(drive([&] { return std::ranges::count(*fakes.log, "input.text x dev-a") == 1; }));
    EXPECT_TRUE(drive([&] { return std::ranges::count(*fakes.log, "input.text x dev-b") == 1; }));
    advance(3s);
    EXPECT_FALSE(logged("controller closed: controller timeout"));
    EXPECT_TRUE(shown().links.contains("dev-b"));

    second->write(closeFrame(1000));
    ASSERT_TRUE(drive([&] { return logged("controller detached: dev-b"); }));
    EXPECT_TRUE(drive([&] { return !shown().links.contains("dev-b"); }));
    EXPECT_TRUE(showsConnected("Tablet A"));
}

TEST_F(HostWaitingTest, UnauthenticatedSessionYieldsToAPairedDeviceAsItsHelloTimeoutWould) {
    advance(2s);  // the undecodable message's log line, at most one a second, is due
    auto stranger = open(R"({"type":"hello","token":"guess"})");
    ASSERT_TRUE(drive([&] { return logged("control: ignoring undecodable message"); }));  // it holds the session
    auto a = open(hello(tokenA, "dev-a"));
    EXPECT_TRUE(await([&] { return a->nextText("welcome"); }));
    EXPECT_EQ(await([&] { return stranger->nextClose(); }), (Close{4002, "hello timeout"}));
    EXPECT_TRUE(logged("unauthenticated session replaced by dev-a"));
    EXPECT_TRUE(showsConnected("Tablet A"));
    // Its stale hello timer leaves the new session alone: answering the keep-alive, the session is
    // still pinged, live, past the ten seconds.
    for (auto passed = 0us; passed <= kHello; passed += 1s) {
        advance(1s);
        const auto ping = await([&] { return a->nextText("ping"); });
        ASSERT_TRUE(ping) << "the session ended after " << passed.count() << " us";
        a->send(textOf(protocol::Pong{ping->at("id").get<std::uint32_t>(), ping->at("t").get<std::uint64_t>(), 0}));
    }
}

TEST_F(HostWaitingTest, DetachedSessionWaitsSixtySecondsForItsDevice) {
    for (const bool returns : {true, false}) {
        SCOPED_TRACE(returns ? "returns" : "expires");
        auto a = mainSession();
        fakes.log->clear();
        logs.clear();
        a->write(closeFrame(1000));
        ASSERT_TRUE(drive([&] { return logged("session detached: waiting for dev-a to return"); }));
        EXPECT_EQ(fakes.log->front(), "input.endSession dev-a all");
        EXPECT_TRUE(drive([&] { return shown().statusText == "復帰待ち: Tablet A（60秒）"; }));
        EXPECT_EQ(shown().links.at("dev-a").role, host::LinkRole::waitingReturn);
        EXPECT_FALSE(shown().connectedName);
        advance(60s - 1us);
        EXPECT_FALSE(logged("session ended: detach expired"));
        EXPECT_EQ(shown().statusText, "復帰待ち: Tablet A（60秒）");
        if (returns) {
            auto back = open(hello(tokenA, "dev-a"));
            EXPECT_TRUE(await([&] { return back->nextText("welcome"); }));
            advance(1us);
            EXPECT_FALSE(logged("session ended: detach expired"));
            // Live again: the keep-alive pings it (it pings no detached session).
            advance(1s);
            EXPECT_TRUE(await([&] { return back->nextText("ping"); }));
            endSessionBySilence();
        } else {
            advance(1us);
            EXPECT_TRUE(logged("session ended: detach expired"));
            EXPECT_TRUE(drive([&] { return shown().statusText == "待受中（127.0.0.1:8766）"; }));
        }
    }
    const std::vector<std::string> phases = {"session phase=start",  "session phase=detach", "session phase=start",
                                             "session phase=resume", "session phase=end",    "session phase=start",
                                             "session phase=detach", "session phase=end"};
    EXPECT_EQ(inputLog, phases);
}

// Revoked while it streams, with a controller beside it.
TEST_F(HostWaitingTest, SessionEndReleasesEverythingInItsOrder) {
    auto a = connectDevice("dev-a", tokenA);
    auto video = openVideo(a);
    fakes.media->capture()->finishStart(true);
    ASSERT_TRUE(drive([&] {
        fakes.media->encoderQueue.runUntilIdle();
        return std::ranges::any_of(logs, [](const std::string& line) { return line.starts_with("pipeline started"); });
    }));
    auto b = busy(tokenB, "dev-b");
    b->send(R"({"type":"joinController"})");
    ASSERT_TRUE(await([&] { return b->nextText("controllerJoined"); }));
    fakes.log->clear();
    logs.clear();
    controller->revoke("dev-a", [](bool) {});
    EXPECT_EQ(await([&] { return b->nextClose(); }), (Close{1001, "main session ended"}));
    EXPECT_EQ(await([&] { return a->nextClose(); }), (Close{4005, "revoked"}));
    const std::vector<std::string> calls = {"blackout.off",      "input.endSession dev-b",     "sender.detach",
                                            "input.releaseKeys", "input.releasePointerInputs", "input.endSession dev-a",
                                            "capture.stop",      "encoder.invalidate"};
    EXPECT_EQ(*fakes.log, calls);
    const std::vector<std::string> lines = {"session cleanup: begin (revoked)",
                                            "session cleanup: blackout release evaluated",
                                            "controller closed: main session ended",
                                            "session cleanup: socket close requested",
                                            "session cleanup: window and display restoration dispatched",
                                            "session ended: revoked"};
    std::vector<std::string> cleanup;
    for (const auto& line : logs) {
        if (std::ranges::find(lines, line) != lines.end()) cleanup.push_back(line);
    }
    EXPECT_EQ(cleanup, lines);
    EXPECT_TRUE(drive([&] { return shown().statusText == "待受中（127.0.0.1:8766）" && !shown().connectedName; }));
    // The pointer is ready for the next session: its cursor ticks reach it.
    auto next = mainSession(tokenB, "dev-b");
    advance(host::CursorTicker::kFirstTick);
    EXPECT_TRUE(await([&] { return next->nextText("cursor"); }));
}

}  // namespace
}  // namespace orvanta::testing
