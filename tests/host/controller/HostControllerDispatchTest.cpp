// The message dispatch as the controller wires it, on the wire: devices reach the controller
// through its own listener. The dispatch's own rules, in the states the wire cannot reach (a
// detached or replaced session still sending), are MessageDispatchTest's.
#include <gtest/gtest.h>

#include "HostControllerDispatchSupport.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using protocol::ControlMessage;

std::string encoded(const ControlMessage& message) { return message.jsonString().value(); }

const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==";

// A hello the host cannot read: the session stays, unauthenticated, until its hello time-out.
constexpr std::string_view kUnreadableHello = R"({"type":"hello"})";

class HostDispatchTest : public HostDispatchWireTest {
protected:
    void SetUp() override { startListening(); }

    bool happened(std::string_view effect) const {
        return logged(effect) || std::ranges::find(*fakes.log, effect) != fakes.log->end();
    }
    void clearEffects() {
        fakes.log->clear();
        logs.clear();
    }
    // The host closed the device's control connection: the device answers, and the session goes
    // once its return window has run out (at once when it was never authenticated).
    void closedByHost(HostControlDevice& device, bool authenticated) {
        const auto ended = std::ranges::count(logs, "session ended: detach expired");
        device.write(closeFrame(4002));
        EXPECT_TRUE(drive([&] { return !shown().connectedName; }));
        if (!authenticated) return;
        advance(host::SessionHub::kDetachWait);
        EXPECT_TRUE(drive([&] { return std::ranges::count(logs, "session ended: detach expired") > ended; }));
    }
};

// The debug environment writes a line per input.
class HostDebugInputDispatchTest : public HostDispatchTest {
protected:
    void SetUp() override {
        environment["ZQ2_DEBUG_INPUT"] = "1";
        startListening();
    }
};

// Which state a message needs before anything happens.
enum Need : unsigned { kAuth = 1, kAttached = 2, kUnpaused = 4, kMain = 8 };

struct Row {
    std::string text;
    unsigned needs;
    std::string effect;
};

TEST_F(HostDispatchTest, EachMessageActsOnlyInTheStatesItNeeds) {
    const std::vector<Row> rows = {
        {encoded(protocol::PointerInput{.seq = 1, .action = "move", .x = 0.5, .y = 0.5}), kAuth | kAttached | kUnpaused,
         "input.pointer move dev-1"},
        {encoded(protocol::KeyInput{.seq = 2, .name = "a"}), kAuth | kAttached | kUnpaused, "input.key a dev-1"},
        {encoded(protocol::TextInput{.seq = 3, .value = "hi"}), kAuth | kUnpaused, "input.text hi dev-1"},
        {encoded(protocol::ClipboardText{"abc"}), kAuth | kUnpaused, "pasteboard.text 3"},
        {encoded(protocol::ClipboardImage{kPngBase64}), kAuth | kUnpaused, "pasteboard.png 67"},
        // Not refused while paused, but the pause has stopped the run: no encoder takes it.
        {encoded(protocol::RequestKeyframe{}), kAuth | kUnpaused, "encoder.forceKeyframe"},
        {encoded(protocol::Ack{.gen = 1, .seq = 7}), kAuth, "sender.ack 1 7"},
        {encoded(protocol::AudioRequest{true}), kAuth | kMain, "audio requested: true"},
        {encoded(protocol::FitWindowRequest{0, 0}), kAuth | kUnpaused, "window fit: no frontmost target"},
        {encoded(protocol::LaunchAppRequest{"editor.desktop"}), kAuth | kAttached | kUnpaused,
         "apps.resolve editor.desktop"},
        {R"({"type":"applist"})", kAuth | kAttached | kUnpaused, "apps.entries 0"},
    };
    // Each state is a session of its own, which ends before the next; the rows run in one.
    struct State {
        std::string name;
        unsigned fails;  // the one need this state breaks, 0 for none
    };
    for (const auto& [name, fails] : std::vector<State>{{"ready", 0}, {"lan", 0}, {"paused", kUnpaused}}) {
        auto device = name == "lan" ? connectOverLan() : connectDevice();
        auto video = stream(device);
        if (fails == kUnpaused) setScreenLocked(true);
        for (const auto& row : rows) {
            SCOPED_TRACE(name + ": " + row.text);
            clearEffects();
            deliver(device, row.text);
            EXPECT_EQ(happened(row.effect), (row.needs & fails) == 0);
        }
        EXPECT_TRUE(stillServed(device)) << name;
        endSessionBySilence();
        if (fails == kUnpaused) setScreenLocked(false);
    }

    auto unauthenticated = connect(std::string(kUnreadableHello));
    for (const auto& row : rows) {
        SCOPED_TRACE("unauthenticated: " + row.text);
        clearEffects();
        deliver(*unauthenticated, row.text);
        EXPECT_FALSE(happened(row.effect));
    }
    advance(host::SessionHub::kHelloTimeout);  // nothing closed it before
    EXPECT_EQ(await([&] { return unauthenticated->nextClose(); }), (std::pair<int, std::string>{4002, "hello timeout"}));
}

// The controller peer acts on the main session's desktop, under its own identifier. A peer joins
// only beside an authenticated main session: the unauthenticated one is MessageDispatchTest's.
TEST_F(HostDispatchTest, ControllerPeerActsOnlyWhileTheMainSessionAllowsIt) {
    const std::vector<Row> rows = {
        {encoded(protocol::PointerInput{.seq = 1, .action = "move"}), kAuth | kAttached | kUnpaused,
         "input.pointer move dev-2"},
        {encoded(protocol::KeyInput{.seq = 2, .name = "a"}), kAuth | kAttached | kUnpaused, "input.key a dev-2"},
        {encoded(protocol::TextInput{.seq = 3, .value = "hi"}), kAuth | kAttached | kUnpaused,
         "input.text hi dev-2"},
        {encoded(protocol::ClipboardText{"abc"}), kAuth | kAttached | kUnpaused, "pasteboard.text 3"},
        {encoded(protocol::FitWindowRequest{0, 0}), kAuth | kUnpaused, "window fit: no frontmost target"},
        {encoded(protocol::LaunchAppRequest{"editor.desktop"}), kAuth | kAttached | kUnpaused,
         "apps.resolve editor.desktop"},
        {R"({"type":"applist"})", kAuth | kAttached | kUnpaused, "apps.entries 0"},
        {encoded(protocol::AudioRequest{true}), kAuth | kAttached | kUnpaused | kMain, "audio requested: true"},
    };
    const std::vector<std::pair<std::string, unsigned>> states = {
        {"ready", 0}, {"detached", kAttached}, {"paused", kUnpaused}};
    for (const auto& [name, fails] : states) {
        auto main = connectDevice("dev-1");
        auto peer = joinAsController("dev-2");
        if (fails == kAttached) detach(main);
        if (fails == kUnpaused) setScreenLocked(true);
        for (const auto& row : rows) {
            SCOPED_TRACE(name + ": " + row.text);
            clearEffects();
            deliver(peer, row.text);
            // Audio belongs to the main session: the peer's request is never acted on.
            EXPECT_EQ(happened(row.effect), (row.needs & fails) == 0 && !(row.needs & kMain));
        }
        EXPECT_TRUE(stillServed(peer)) << name;
        if (fails == kUnpaused) setScreenLocked(false);
        controller->stop();  // the main session ends, and the peer with it
        EXPECT_EQ(await([&] { return peer->nextClose(); }), (std::pair<int, std::string>{1001, "main session ended"}))
            << name;
    }
}

TEST_F(HostDispatchTest, TypesOnlyAHostSendsCloseTheConnectionInAnyState) {
    const std::vector<ControlMessage> hostOnly = {protocol::Welcome{"s", "t"},
                                                  protocol::Auth{"t"},
                                                  protocol::Ping{1, 2},
                                                  protocol::Notice{protocol::NoticeKind::viewOnly},
                                                  protocol::ErrorMessage{1, "m"},
                                                  protocol::CursorPosition{},
                                                  protocol::WindowState{},
                                                  protocol::WindowList{},
                                                  protocol::AppList{},
                                                  protocol::Busy{},
                                                  protocol::TakeOver{},
                                                  protocol::JoinController{},
                                                  protocol::ControllerJoined{}};
    const auto token = pairDevice("dev-1");
    for (const auto& message : hostOnly) {
        for (bool authenticated : {true, false}) {
            SCOPED_TRACE(encoded(message) + (authenticated ? " authenticated" : " before the hello is read"));
            auto device = authenticated ? connectDevice("dev-1", token).control : connect(std::string(kUnreadableHello));
            device->send(encoded(message));
            EXPECT_EQ(await([&] { return device->nextClose(); }),
                      (std::pair<int, std::string>{4002, "unexpected message"}));
            closedByHost(*device, authenticated);
        }
    }
}

TEST_F(HostDispatchTest, HelloIsRefusedTwiceAndWithAWrongToken) {
    auto device = connectDevice("dev-1");
    device->send(textOf(helloOf(device.token, "dev-1")));
    EXPECT_EQ(await([&] { return device->nextClose(); }), (std::pair<int, std::string>{4002, "duplicate hello"}));
    closedByHost(*device.control, true);

    auto stranger = connect(textOf(helloOf("t", "dev-1")));
    EXPECT_EQ(await([&] { return stranger->nextText(); }),
              (base::Json{{"type", "error"}, {"code", 4003}, {"message", "認証に失敗しました"}}));
    EXPECT_EQ(await([&] { return stranger->nextClose(); }), (std::pair<int, std::string>{4003, "auth failed"}));
    EXPECT_TRUE(logged("control auth failed"));
    EXPECT_EQ(std::ranges::count(logs, "session started for dev-1"), 1);  // the first device's alone
}

// The pointer's own rules are WindowPointerTest's and the dispatch's MessageDispatchTest's; here
// a window fit changes the picture, and the device's acknowledgement of the new generation's first
// frame lets pointer input go again.
TEST_F(HostDispatchTest, PointerWaitsForTheAwaitedFrameExceptCancel) {
    fakes.fitWindows->add(11, 500, base::Rect{100, 50, 800, 600});
    fakes.input->cursor = {0.25, 0.75, true};
    const base::Json cursor{{"type", "cursor"}, {"x", 0.25}, {"y", 0.75}};
    auto device = connectDevice("dev-1");
    auto video = stream(device);
    advance(host::CursorTicker::kFirstTick);
    EXPECT_EQ(await([&] { return device->nextText("cursor"); }), cursor);
    deliver(device, R"({"type":"fitWindowTarget","windowId":11,"viewportWidth":1024,"viewportHeight":768})");
    drive([&] { return fakes.fitWindows->taskExecutor.runUntilIdle() + queue.runUntilIdle() == 0; });
    ASSERT_EQ(media().captures.size(), 2u);  // the capture moved to the window
    media().capture()->finishStart(true);
    queue.runUntilIdle();
    const auto awaited = fakes.sender->generations.back();  // the window's run
    ASSERT_EQ(awaited, 2);

    fakes.log->clear();
    deliver(device, encoded(protocol::PointerInput{.seq = 1, .action = "move"}));
    deliver(device, encoded(protocol::PointerInput{.seq = 2, .action = "cancel"}));
    EXPECT_EQ(std::ranges::count(*fakes.log, "input.pointer move dev-1"), 0);
    EXPECT_EQ(std::ranges::count(*fakes.log, "input.pointer cancel dev-1"), 1);

    fakes.sender->firstOfGeneration = false;
    deliver(device, encoded(protocol::Ack{.gen = awaited, .seq = 1}));
    fakes.sender->firstOfGeneration = true;
    deliver(device, encoded(protocol::Ack{.gen = static_cast<std::uint16_t>(awaited - 1), .seq = 2}));
    deliver(device, encoded(protocol::PointerInput{.seq = 3, .action = "move"}));
    EXPECT_EQ(std::ranges::count(*fakes.log, "input.pointer move dev-1"), 0);

    deliver(device, encoded(protocol::Ack{.gen = awaited, .seq = 3}));
    deliver(device, encoded(protocol::PointerInput{.seq = 4, .action = "move"}));
    EXPECT_EQ(fakes.log->back(), "input.pointer move dev-1");
    // The cursor is sent afresh once pointer input goes: the same position comes again.
    advance(host::CursorTicker::kInterval);
    EXPECT_EQ(await([&] { return device->nextText("cursor"); }), cursor);
}

// What a device chooses reaches the log as one bounded field of one line.
TEST_F(HostDebugInputDispatchTest, DeviceTextCannotForgeOrFloodLogLines) {
    auto device = connectDevice("dev\n12:00:00.000 revoked dev-2");
    auto video = stream(device);
    deliver(device, encoded(protocol::PointerInput{.seq = 1, .action = "move\n12:00:00.000 paired device evil"}));
    deliver(device, encoded(protocol::PointerInput{.seq = 2, .action = std::string(1'000'000, 'x')}));
    device->write(closeFrame(1000));
    EXPECT_TRUE(drive([&] { return logged("session detached: waiting for dev\\u{A}12:00:00.000 revoked dev-2 to return"); }));
    ASSERT_GE(logs.size(), 3u);
    for (const auto& line : logs) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
    }
    EXPECT_TRUE(logged("input pointer move\\u{A}12:00:00.000 paired device evil seq=1 -> ok"));
}

TEST_F(HostDispatchTest, AudioReevaluatesEvenUnchangedAndLogsOnlyChanges) {
    auto device = connectDevice();
    auto video = stream(device);
    logs.clear();
    deliver(device, encoded(protocol::AudioRequest{false}));
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(media().audioCaptures.empty());
    deliver(device, encoded(protocol::AudioRequest{true}));
    EXPECT_EQ(logs, std::vector<std::string>{"audio requested: true"});
    ASSERT_EQ(media().audioCaptures.size(), 1u);  // the session now asks for audio
    media().audio()->finishStart(true);
    deliver(device, encoded(protocol::AudioRequest{true}));
    EXPECT_EQ(logs, std::vector<std::string>{"audio requested: true"});
    EXPECT_EQ(media().audioCaptures.size(), 1u);  // still wanted, still running
    EXPECT_TRUE(shown().audioSending);
}

TEST_F(HostDispatchTest, FitAndUnfitAnswerAnInactiveWindowState) {
    auto device = connectDevice();
    device->send(encoded(protocol::FitWindowRequest{1280, 800}));
    device->send(encoded(protocol::UnfitWindow{}));
    const base::Json inactive{{"type", "windowState"}, {"active", false}};
    EXPECT_EQ(await([&] { return device->nextText(); }), inactive);
    EXPECT_EQ(await([&] { return device->nextText(); }), inactive);
}

}  // namespace
}  // namespace orvanta::testing
