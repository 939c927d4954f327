// Control connections through the host's own listener: the first message, the hello and the
// welcome, on virtual time for the hello time-outs. What the hello leaves in the session itself is
// the session hub's test.
#include "HostControlDevice.h"
#include "HostControllerHelloSupport.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using Close = std::pair<int, std::string>;

struct FirstMessageCase {
    std::string name;
    std::string text;
    Close close;
};

TEST_F(HostHelloTest, FirstMessagesThatAreNoHelloOrFailAuthenticationAreClosed) {
    const std::vector<FirstMessageCase> cases = {
        {"not JSON", "hello?", {4002, "expected hello"}},
        {"not an object", R"(["hello"])", {4002, "expected hello"}},
        {"type not text", R"({"type":5})", {4002, "expected hello"}},
        {"another type", R"({"type":"pong","id":1})", {4002, "expected hello"}},
        {"unknown token", hello("wrong-token", "dev-a"), {4003, "auth failed"}},
        {"token of another device", hello(tokenA, "dev-b"), {4003, "auth failed"}},
        {"revoked device", hello(revokedToken, "dev-r"), {4003, "auth failed"}},
    };
    // A hello that fails authentication holds the session until its connection ends.
    const std::string ended = "session ended: control closed before hello";
    std::ptrdiff_t sessions = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = open(c.text);
        EXPECT_EQ(await([&] { return device->nextClose(); }), c.close);
        device->write(closeFrame(c.close.first));  // the device answers; the connection ends
        if (c.close.first == 4003) ++sessions;
        EXPECT_TRUE(drive([&] { return std::ranges::count(logs, ended) == sessions; }));
    }
    EXPECT_TRUE(logged("control auth failed"));
    // None of them is left holding the host: a paired device is welcomed, not kept waiting.
    EXPECT_TRUE(mainSession(tokenB, "dev-b"));
    EXPECT_FALSE(logged("control waiting: hello decides (resume / supersede / busy)"));
}

TEST_F(HostHelloTest, FailedAuthenticationIsToldWhyBeforeTheClose) {
    auto device = open(hello("wrong-token", "dev-a"));
    const auto error = await([&] { return device->nextText("error"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->at("code"), 4003);
    EXPECT_EQ(error->at("message"), "認証に失敗しました");
}

// The listener hands the connections over at a moment of its own: time moves only once the host
// answers a ping on both (before that, the upgrade's own deadline would end them), then in small
// steps until they close. The exact ten seconds are the session hub's test.
TEST_F(HostHelloTest, ConnectionsWithoutAnAuthenticatedHelloAreClosedAfterTenSeconds) {
    const std::uint64_t openedAt = queue.nowMicros();
    auto silent = open("");
    auto undecodable = open(R"({"type":"hello"})");  // a hello that is not the typed message
    ASSERT_TRUE(untilPingAnswered(*silent));
    ASSERT_TRUE(untilPingAnswered(*undecodable));
    for (auto* device : {silent.get(), undecodable.get()}) {
        auto close = std::async(std::launch::async, [device] { return device->nextClose(); });
        drive([&] {
            advance(100ms);
            return close.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        EXPECT_EQ(close.get(), (Close{4002, "hello timeout"}));
        EXPECT_GE(queue.nowMicros() - openedAt, static_cast<std::uint64_t>(kHello.count()));
    }
}

TEST_F(HostHelloTest, AuthenticatedHelloIsWelcomedWithATicket) {
    auto device = connectDevice("dev-a", tokenA);
    const auto& welcome = device.answer;
    EXPECT_TRUE(welcome.at("sessionId").is_string());
    const std::string ticket = device.videoTicket;
    EXPECT_EQ(ticket.size(), 43u);
    EXPECT_EQ(ticket.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_FALSE(welcome.contains("hostName"));
    EXPECT_FALSE(welcome.contains("viewOnly"));
    EXPECT_EQ(*fakes.log, (std::vector<std::string>{"input.releaseKeys", "input.releasePointerInputs",
                                                    "input.beginSession dev-a", "blackout.on"}));
    EXPECT_TRUE(registry->devices().front().lastSeen);
    EXPECT_EQ(registry->devices().front().kind, "iPad");
    EXPECT_TRUE(drive([&] { return shown().statusText == "接続中: Tablet A"; }));
    EXPECT_EQ(shown().links.at("dev-a").role, host::LinkRole::main);
    EXPECT_TRUE(logged("hello viewport: 1024x768 idiom=pad"));
    EXPECT_TRUE(logged("session started for dev-a"));
    // The ticket is the session's: the video channel takes it.
    EXPECT_TRUE(openVideo(device));
}

TEST_F(HostHelloTest, PausedHostFollowsTheWelcomeWithNoticeLocked) {
    setScreenLocked(true);
    auto device = open(hello(tokenA, "dev-a"));
    const auto welcome = await([&] { return device->nextText(); });
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->at("type"), "welcome");
    const auto notice = await([&] { return device->nextText(); });
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, (base::Json{{"type", "notice"}, {"kind", "locked"}}));
}

TEST_F(HostHelloTest, DuplicateHelloClosesWithoutAuthenticatingAgain) {
    auto device = mainSession();
    fakes.log->clear();
    device->send(hello(tokenA, "dev-a"));
    // No second welcome comes before the close.
    const auto frame = await([&] { return device->nextFrame(); });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode(), 8);
    EXPECT_EQ(std::string(frame->payload.begin() + 2, frame->payload.end()), "duplicate hello");
    EXPECT_EQ((frame->payload[0] << 8) | frame->payload[1], 4002);
    EXPECT_EQ(std::ranges::count(logs, "session started for dev-a"), 1);
    EXPECT_FALSE(std::ranges::count(*fakes.log, "input.beginSession dev-a"));
}

TEST_F(HostHelloTest, WindowsScreenSizesAreCappedAndCheckedAgainstTheMacroblockLimit) {
    struct Case {
        protocol::Viewport pixels;
        std::vector<std::string> lines;
        std::optional<std::pair<int, int>> kept;
    };
    const std::vector<Case> cases = {
        {{5120, 2880},
         {"hello windows-desktop screenPixels=5120x2880px",
          "windows video: screenPixels=5120x2880px capped to 3840x2880px by 3840x4096px limit",
          "windows video: 3840x2880px exceeds H.264 limit of 34560 macroblocks"},
         std::pair{5120, 2880}},
        {{3840, 4096},
         {"hello windows-desktop screenPixels=3840x4096px",
          "windows video: 3840x4096px exceeds H.264 limit of 34560 macroblocks"},
         std::pair{3840, 4096}},
        {{1920, 1080}, {"hello windows-desktop screenPixels=1920x1080px"}, std::pair{1920, 1080}},
        {{0, 1080}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixels.width);
        logs.clear();
        auto device =
            connectDevice("dev-a", tokenA, [&](protocol::Hello& hello) { hello = windowsHelloOf(tokenA, c.pixels); });
        std::vector<std::string> windowsLines;
        for (const auto& line : logs) {
            if (line.starts_with("hello windows") || line.starts_with("windows video")) windowsLines.push_back(line);
        }
        EXPECT_EQ(windowsLines, c.lines);
        endSessionBySilence();
    }
}

TEST_F(HostHelloTest, ClipboardHelloIsHandedOffAndAnyOtherPurposeIsAScreenHello) {
    auto clipboard = open(hello(tokenA, "dev-a", R"("purpose":"clipboard",)"));
    auto screen = open(hello(tokenA, "dev-a", R"("purpose":"screen",)"));
    EXPECT_TRUE(await([&] { return screen->nextText("welcome"); }));
    EXPECT_EQ(await([&] { return clipboard->nextText(); }), (base::Json{{"type", "welcome"}, {"purpose", "clipboard"}}));
    // Not left to the hello time-out: the device's own close is the first.
    advance(kHello);
    clipboard->write(closeFrame(1000));
    EXPECT_EQ(await([&] { return clipboard->nextClose(); }), (Close{1000, ""}));
}

// The close follows the hello on the same stream: the hello has made the session by then.
TEST_F(HostHelloTest, ControlClosedBeforeTheHelloEndsTheSessionAtOnce) {
    auto device = open(R"({"type":"hello"})");
    device->write(closeFrame(1000));
    ASSERT_TRUE(drive([&] { return logged("session ended: control closed before hello"); }));
    EXPECT_FALSE(std::ranges::count(*fakes.log, "input.releaseKeys"));
    // Ended at once, not left to wait: a paired device is welcomed straight away.
    EXPECT_TRUE(mainSession());
    EXPECT_FALSE(logged("control waiting: hello decides (resume / supersede / busy)"));
}

TEST_F(HostHelloTest, ControlUpgradesOfTheListenerReachTheHello) {
    HostControlDevice device(port, textFrame(hello(tokenA, "dev-a")));
    EXPECT_TRUE(await([&] { return device.nextText("welcome"); }));
    // Ended by the device, so that no read of it is left for the listener's transport.
    device.write(closeFrame(1000));
    EXPECT_EQ(await([&] { return device.nextClose(); }), (std::pair<int, std::string>{1000, ""}));
    EXPECT_TRUE(drive([&] { return logged("session detached: waiting for dev-a to return"); }));
}

}  // namespace
}  // namespace orvanta::testing
