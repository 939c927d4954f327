#include "client/session/ClipboardOutbound.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.h"
#include "client/directory/SelfConnectionGuard.h"
#include "client/session/ClipboardOutboundSupport.h"
#include "support/FakeWebSocketClient.h"

namespace orvanta::client {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHttpClient;

struct EndpointCase {
    std::string baseURL;
    std::optional<ClipboardEndpoints> expected;
};

TEST(ClipboardOutboundEndpoints, AcceptOnlyLoopbackTailscaleAndPlainBaseURLs) {
    auto both = [](std::string http, std::string ws) {
        return ClipboardEndpoints{http + "/v2/capabilities", ws + "/v2/control"};
    };
    const std::vector<EndpointCase> cases = {
        {"http://127.0.0.1:8766", both("http://127.0.0.1:8766", "ws://127.0.0.1:8766")},
        {"http://127.255.0.9/", both("http://127.255.0.9", "ws://127.255.0.9")},
        {"https://127.0.0.1:8443/", both("https://127.0.0.1:8443", "wss://127.0.0.1:8443")},
        {"HTTP://100.64.0.1:9000", both("http://100.64.0.1:9000", "ws://100.64.0.1:9000")},
        {"http://100.127.255.254", both("http://100.127.255.254", "ws://100.127.255.254")},
        {"http://[::1]:8766", both("http://[::1]:8766", "ws://[::1]:8766")},
        {"https://[fd7a:115c:a1e0::5]", both("https://[fd7a:115c:a1e0::5]", "wss://[fd7a:115c:a1e0::5]")},
        {"http://localhost.:8766", both("http://localhost.:8766", "ws://localhost.:8766")},
        {"http://LocalHost", both("http://LocalHost", "ws://LocalHost")},
        {"https://mac.tail1234.ts.net", both("https://mac.tail1234.ts.net", "wss://mac.tail1234.ts.net")},
        {"http://mac.tail1234.ts.net", std::nullopt},
        {"https://ts.net", std::nullopt},
        {"http://100.128.0.1", std::nullopt},
        {"http://100.63.255.255", std::nullopt},
        {"http://10.0.0.2", std::nullopt},
        {"http://192.168.1.5:8767", std::nullopt},
        {"http://[fd7a:115c:a1e1::5]", std::nullopt},
        {"http://[::2]", std::nullopt},
        {"http://localhost..", std::nullopt},
        {"http://example.com", std::nullopt},
        {"http://127.0.0.1/other", std::nullopt},
        {"http://127.0.0.1/?a=1", std::nullopt},
        {"http://127.0.0.1/#top", std::nullopt},
        {"http://user@127.0.0.1", std::nullopt},
        {"http://user:secret@127.0.0.1", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"127.0.0.1:8766", std::nullopt},
        {"http://", std::nullopt},
        {"http://127.0.0.1:99999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ClipboardOutbound::endpoints(c.baseURL), c.expected) << c.baseURL;
}

TEST(ClipboardOutboundProbe, AdvertisedOnlyByAJsonTrueWithinTheLimit) {
    const std::string prefix = R"({"clipboard":true,"pad":")";
    auto padded = [&](std::size_t total) { return prefix + std::string(total - prefix.size() - 2, 'x') + "\"}"; };
    const std::vector<std::tuple<int, std::string, bool>> cases = {
        {200, R"({"clipboard":true})", true},
        {200, R"({"video":true,"clipboard":true})", true},
        {200, padded(4096), true},
        {200, padded(4097), false},
        {200, R"({"clipboard":1})", false},
        {200, R"({"clipboard":"true"})", false},
        {200, R"({"clipboard":false})", false},
        {200, R"({})", false},
        {200, R"([true])", false},
        {200, "clipboard", false},
        {200, "", false},
        {204, R"({"clipboard":true})", false},
        {302, R"({"clipboard":true})", false},
    };
    for (const auto& [status, body, expected] : cases)
        EXPECT_EQ(ClipboardOutbound::advertised(body, status), expected) << status << " " << body.substr(0, 40);
}

TEST(ClipboardOutboundRead, TakesOnlyTextsHoldingAJsonObject) {
    using Kind = ClipboardReadError::Kind;
    using Received = std::expected<platform::WebSocketMessage, platform::WebSocketError>;
    EXPECT_EQ(ClipboardOutbound::read(Received(platform::WebSocketText{R"({"type":"x","a/b":1})"})),
              (base::Json{{"type", "x"}, {"a/b", 1}}));
    const std::vector<std::pair<Received, Kind>> failures = {
        {platform::WebSocketBinary{{'{', '}'}}, Kind::binaryMessage},
        {platform::WebSocketText{"[1]"}, Kind::notJsonObject},
        {platform::WebSocketText{"welcome"}, Kind::notJsonObject},
        {platform::WebSocketText{""}, Kind::notJsonObject},
        {std::unexpected(platform::WebSocketError{platform::WebSocketError::Kind::closed, "", 4003}), Kind::channel},
    };
    for (const auto& [received, kind] : failures) {
        auto read = ClipboardOutbound::read(received);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, kind);
    }
}

// The dialer against a scripted probe client and in-memory WebSocket channels, on virtual time.
class ClipboardOutboundTest : public ::testing::Test {
protected:
    void TearDown() override {
        dialer.reset();
        main.runUntilIdle();
        client::LocalHostIdentity::publish("");
    }

    void start() {
        dialer = ClipboardOutbound::create(main, directory.store, *machine.hub, http, sockets, [] { return "dev-1"; });
        main.runUntilIdle();
    }

    // Starts the dialer on one advertising host and lets its channel be welcomed.
    std::shared_ptr<testing::FakeWebSocketChannel> establish() {
        http.answer = [](const auto&) { return ScriptedHttpClient::advertising(); };
        entry = directory.add("http://127.0.0.1:8766", "tok-1", "HOST-1");
        start();
        auto channel = sockets.channels.back();
        channel->deliverText(R"({"type":"welcome","purpose":"clipboard"})");
        main.runUntilIdle();
        return channel;
    }

    // Virtual seconds from now to the next probe, at most `limit`.
    int secondsToNextProbe(int limit = 120) {
        const auto before = http.requests.size();
        for (int s = 1; s <= limit; ++s) {
            main.advance(1s);
            if (http.requests.size() > before) return s;
        }
        return -1;
    }

    std::vector<std::string> sentTexts(const testing::FakeWebSocketChannel& channel) { return channel.sentTexts(); }

    testing::ManualExecutor main;
    testing::ClipboardMachine machine{main, "client-mac"};
    testing::ClientDirectory directory;
    ScriptedHttpClient http{main};
    testing::FakeWebSocketClient sockets;
    client::HostListStore::Entry entry;
    std::shared_ptr<ClipboardOutbound> dialer;
};

TEST_F(ClipboardOutboundTest, FailuresBackOffToAMinuteAndAnEndedSessionWaitsFiveSeconds) {
    directory.add("http://127.0.0.1:8766", "tok-1", "HOST-1");
    start();
    main.advance(196s);
    EXPECT_EQ(http.seconds.size(), 7u);
    std::vector<double> waits;
    for (std::size_t i = 1; i < http.seconds.size(); ++i) waits.push_back(http.seconds[i] - http.seconds[i - 1]);
    EXPECT_EQ(waits, (std::vector<double>{5, 10, 20, 40, 60, 60}));
    EXPECT_EQ(http.requests.front().url, "http://127.0.0.1:8766/v2/capabilities");
    EXPECT_EQ(http.requests.front().maxResponseBodyBytes, 4096u);
    EXPECT_EQ(http.requests.front().timeout, 10s);

    // A session that is welcomed and then dropped by the host.
    http.answer = [](const auto&) { return ScriptedHttpClient::advertising(); };
    EXPECT_EQ(secondsToNextProbe(), 59);
    main.runUntilIdle();
    ASSERT_EQ(sockets.channels.size(), 1u);
    sockets.channels[0]->deliverText(R"({"type":"welcome","purpose":"clipboard"})");
    main.runUntilIdle();
    sockets.channels[0]->closeByPeer(1001);
    http.answer = [](const auto&) { return ScriptedHttpClient::unreachable(); };
    main.runUntilIdle();
    EXPECT_EQ(secondsToNextProbe(), 5);
    EXPECT_EQ(secondsToNextProbe(), 10);
    EXPECT_EQ(secondsToNextProbe(), 20);
    EXPECT_EQ(secondsToNextProbe(), 40);
    EXPECT_EQ(secondsToNextProbe(), 60);
}

TEST_F(ClipboardOutboundTest, WorkersFollowTheDirectoryTheSwitchAndThisMachinesIdentity) {
    client::LocalHostIdentity::publish("MINE-1");
    const auto a = directory.add("http://127.0.0.1:1001", "t", "A");
    const auto b = directory.add("http://[::1]:1002", "t", "B");
    const auto c = directory.add("http://100.64.0.3:1003", "t", "C");
    directory.add("http://192.168.1.5:1004", "t", "D");
    directory.add("http://127.0.0.1:1005", "t", " mine-1\n");
    start();
    auto ids = dialer->workerIds();
    std::ranges::sort(ids);
    std::vector<std::string> expected{a.id, b.id, c.id};
    std::ranges::sort(expected);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(http.requests.size(), 3u);

    // A changed address restarts that host's worker at once.
    directory.add("http://127.0.0.1:2001", "t", "A");
    main.runUntilIdle();
    EXPECT_EQ(http.requests.size(), 4u);
    EXPECT_EQ(http.requests.back().url, "http://127.0.0.1:2001/v2/capabilities");
    EXPECT_EQ(dialer->workerIds().size(), 3u);

    machine.hub->setEnabled(false);
    EXPECT_TRUE(dialer->workerIds().empty());
    main.advance(10min);
    EXPECT_EQ(http.requests.size(), 4u);

    machine.hub->setEnabled(true);
    main.runUntilIdle();
    EXPECT_EQ(http.requests.size(), 7u);

    directory.store.remove(b.id);
    EXPECT_EQ(dialer->workerIds().size(), 2u);
}

TEST_F(ClipboardOutboundTest, ThisMachinesIdentityPublishedAfterStartStopsTheWorker) {
    // At start-up the directory is read before the host side publishes its identifier.
    directory.add("http://127.0.0.1:8766", "t", "self-host");
    start();
    EXPECT_EQ(http.requests.size(), 1u);
    client::LocalHostIdentity::publish("SELF-HOST");
    main.advance(10min);
    EXPECT_EQ(http.requests.size(), 1u);
    EXPECT_TRUE(dialer->workerIds().empty());
}

TEST_F(ClipboardOutboundTest, HelloCarriesFourKeysAndTheWelcomedChannelJoinsTheHub) {
    auto channel = establish();
    EXPECT_EQ(channel->url, "ws://127.0.0.1:8766/v2/control");
    EXPECT_EQ(channel->options.maxMessageBytes, 8'388'608u);
    auto texts = sentTexts(*channel);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(*base::parseJsonObject(texts[0]),
              (base::Json{{"type", "hello"}, {"purpose", "clipboard"}, {"deviceId", "dev-1"}, {"token", "tok-1"}}));
    EXPECT_EQ(base::parseJsonObject(texts[1])->at("type"), "clipboardState");
    EXPECT_EQ(machine.hub->peerCount(), 1u);

    channel->deliverText(R"({"type":"clipboard","origin":"host-mac","seq":1,"text":"a/b"})");
    main.runUntilIdle();
    EXPECT_EQ(machine.board.text, "a/b");
    machine.copies("https://x/y");
    main.runUntilIdle();
    EXPECT_EQ(sentTexts(*channel).back(), R"({"origin":"client-mac","seq":1,"text":"https://x/y","type":"clipboard"})");
}

TEST_F(ClipboardOutboundTest, AFirstReplyOtherThanTheClipboardWelcomeEndsTheAttempt) {
    const std::vector<platform::WebSocketMessage> replies = {
        platform::WebSocketText{R"({"type":"welcome"})"},
        platform::WebSocketText{R"({"type":"welcome","purpose":"session"})"},
        platform::WebSocketText{R"({"type":"clipboardState","known":{}})"},
        platform::WebSocketText{R"(["welcome"])"},
        platform::WebSocketBinary{{1, 2, 3}},
    };
    http.answer = [](const auto&) { return ScriptedHttpClient::advertising(); };
    directory.add("http://127.0.0.1:8766", "t", "H");
    start();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        ASSERT_EQ(sockets.channels.size(), i + 1);
        auto channel = sockets.channels[i];
        channel->deliver(replies[i]);
        main.runUntilIdle();
        EXPECT_EQ(channel->cancelledWith, 1001) << i;
        EXPECT_EQ(sentTexts(*channel).size(), 1u) << "no clipboardState after reply " << i;
        EXPECT_EQ(machine.hub->peerCount(), 0u);
        EXPECT_EQ(secondsToNextProbe(), std::min(5 << i, 60)) << "not established: the back-off grows";
    }
}

TEST_F(ClipboardOutboundTest, AHostThatNeverWelcomesIsClosedAfterTenSeconds) {
    http.answer = [](const auto&) { return ScriptedHttpClient::advertising(); };
    directory.add("http://127.0.0.1:8766", "t", "H");
    start();
    auto channel = sockets.channels.back();
    main.advance(9999ms);
    EXPECT_FALSE(channel->isCancelled());
    main.advance(1ms);
    EXPECT_EQ(channel->cancelledWith, 1001);
    main.runUntilIdle();
    EXPECT_EQ(machine.hub->peerCount(), 0u);
}

TEST_F(ClipboardOutboundTest, TheFifthWaitingTextClosesTheChannel) {
    http.answer = [](const auto&) { return ScriptedHttpClient::advertising(); };
    directory.add("http://127.0.0.1:8766", "t", "H");
    start();
    auto channel = sockets.channels.back();
    channel->holdSends = true;  // the host stops reading: the clipboardState stays in flight
    channel->deliverText(R"({"type":"welcome","purpose":"clipboard"})");
    main.runUntilIdle();
    ASSERT_EQ(channel->heldSendCount(), 1u);
    for (int i = 1; i <= 4; ++i) machine.copies("text " + std::to_string(i));
    main.runUntilIdle();
    EXPECT_FALSE(channel->isCancelled());
    machine.copies("text 5");
    EXPECT_EQ(channel->cancelledWith, 1001);
    main.runUntilIdle();
    EXPECT_EQ(machine.hub->peerCount(), 0u);
    EXPECT_EQ(sentTexts(*channel).size(), 1u) << "only the hello left";
}

TEST_F(ClipboardOutboundTest, PingsEveryThirtySecondsWhateverTheTraffic) {
    auto channel = establish();
    for (int round = 0; round < 10; ++round) {
        main.advance(29s);
        EXPECT_EQ(channel->pingCalls, round);
        channel->deliverText(R"({"type":"clipboardState","known":{}})");  // traffic does not delay pings
        main.advance(1s);
        ASSERT_EQ(channel->pingCalls, round + 1);
        main.advance(9s);
        channel->pong();
        main.runUntilIdle();
    }
    EXPECT_FALSE(channel->isCancelled()) << "a host that answers every ping keeps the channel";
    EXPECT_EQ(machine.hub->peerCount(), 1u);
}

TEST_F(ClipboardOutboundTest, AMissingOrFailedPongClosesTheChannel) {
    for (const bool channelFails : {false, true}) {
        sockets.channels.clear();
        auto channel = establish();
        main.advance(30s);
        ASSERT_EQ(channel->waitingPingCount(), 1u);
        if (channelFails) {
            channel->fail({platform::WebSocketError::Kind::connectionLost, {}, {}});
            main.runUntilIdle();
        } else {
            main.advance(9999ms);
            EXPECT_FALSE(channel->isCancelled());
            main.advance(1ms);
        }
        EXPECT_EQ(channel->cancelledWith, 1001) << channelFails;
        main.runUntilIdle();
        EXPECT_EQ(machine.hub->peerCount(), 0u);
        dialer.reset();
        main.runUntilIdle();
        directory.store.remove(entry.id);
    }
}

TEST_F(ClipboardOutboundTest, RemovingTheHostClosesItsChannelAndDetachesIt) {
    auto channel = establish();
    ASSERT_EQ(machine.hub->peerCount(), 1u);
    directory.store.remove(entry.id);
    EXPECT_EQ(channel->cancelledWith, 1001);
    main.runUntilIdle();
    EXPECT_EQ(machine.hub->peerCount(), 0u);
    main.advance(10min);
    EXPECT_EQ(http.requests.size(), 1u);
}

TEST_F(ClipboardOutboundTest, SwitchingSyncOffClosesTheChannelThroughTheHub) {
    auto channel = establish();
    machine.hub->setEnabled(false);
    EXPECT_EQ(channel->cancelledWith, 1001);
    main.advance(10min);
    EXPECT_EQ(http.requests.size(), 1u);
    EXPECT_TRUE(dialer->workerIds().empty());
}

}  // namespace
}  // namespace orvanta::client
