// The session hub on its own, over real loopback connections on virtual time: the fixture is its
// recording neighbour and takes the coordinator's part where a step needs it (an end releases and
// closes the session, a detach marks it).
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <future>

#include "HostControlDevice.h"
#include "base/DispatchQueue.h"
#include "host/controller/SessionHub.h"
#include "support/ManualExecutor.h"
#include "support/MemorySecretStore.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;
using Close = std::pair<int, std::string>;

class SessionHubTest : public ::testing::Test, host::SessionSteps, host::SessionMessages {
protected:
    void SetUp() override {
        tokenA = registry->registerDevice("dev-a", "Tablet A").value();
        tokenB = registry->registerDevice("dev-b", "Laptop B").value();
        hub->setLifetime(hub);
        hub->connect(*this, *this);
        hub->onClipboardHello = [this](const std::shared_ptr<host::WebSocketConnection>&, const base::Json&,
                                       host::ConnectionRoute) { calls.push_back("clipboard"); };
        hub->onDevicesChanged = [] {};
        hub->onLinksChanged = [] {};
    }

    // The coordinator's part where a step needs it.
    void sessionStarting(const host::DeviceRecord& record) override { calls.push_back("starting " + record.deviceId); }
    void sessionStarted(const std::shared_ptr<host::HostSession>& session) override {
        calls.push_back("started " + session->deviceId);
        session->control->sendText(R"({"type":"welcome"})");
    }
    void resumeSession(const std::shared_ptr<host::HostSession>& current,
                       const std::shared_ptr<host::BusyWaiter>& waiter) override {
        calls.push_back("resume");
        hub->replace(current, waiter);
    }
    void detachSession(const std::shared_ptr<host::HostSession>& session) override {
        calls.push_back("detach");
        hub->markDetached(*session);
    }
    void endSession(std::shared_ptr<host::HostSession> ended, std::optional<std::uint16_t> code,
                    std::string_view reason) override {
        calls.push_back("end " + std::string(reason));
        if (hub->release(ended)) ended->control->close(code.value_or(1001), reason);
    }
    void controllerJoined(const std::string& id) override { calls.push_back("controller joined " + id); }
    void controllerEnded(const std::string& id) override { calls.push_back("controller ended " + id); }
    void receive(protocol::ControlMessage&, const std::shared_ptr<host::HostSession>&) override {
        calls.push_back("message");
    }
    void undecodable() override { calls.push_back("undecodable"); }
    void receiveFromController(const protocol::ControlMessage&,
                               const std::shared_ptr<host::ControllerSession>&) override {
        calls.push_back("controller message");
    }

    // As the controller's harness: the transport may still be handing completions to the queue.
    void TearDown() override {
        hub.reset();
        queue.stop();
        transport->sync([] {});
    }

    static std::string hello(const std::string& token, const std::string& deviceId) {
        return R"({"caps":{"codecs":["h264"],"lowPower":false,"maxFps":60},"deviceId":")" + deviceId +
               R"(","idiom":"pad","token":")" + token + R"(","type":"hello","viewport":{"height":768,"width":1024}})";
    }
    static std::string windowsHello(const std::string& token, const protocol::Viewport& pixels) {
        protocol::Hello typed{
            token, "dev-a", protocol::DeviceIdiom::pad, {1280, 720}, {.codecs = {"h264"}, .maxFps = 60}};
        typed.caps.client = "windows-desktop";
        typed.screenPixels = pixels;
        return protocol::ControlMessage(typed).jsonString().value();
    }

    std::unique_ptr<HostControlDevice> open(const std::string& first,
                                            host::ConnectionRoute route = host::ConnectionRoute::local) {
        auto device = std::make_unique<HostControlDevice>(acceptor.local_endpoint().port(), base::Bytes{}, false);
        boost::asio::ip::tcp::socket socket(transport->context());
        acceptor.accept(socket);
        hub->accept({transport, std::move(socket)}, first.empty() ? base::Bytes{} : textFrame(first), route);
        return device;
    }

    bool drive(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            queue.runUntil([] { return true; }, std::chrono::milliseconds(2));
            if (done()) return true;
        }
        return false;
    }

    template <class Read>
    auto await(Read read) {
        auto result = std::async(std::launch::async, read);
        drive([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    }

    // A device holding the main session, welcomed.
    std::unique_ptr<HostControlDevice> mainSession() {
        auto device = open(hello(tokenA, "dev-a"));
        EXPECT_TRUE(await([&] { return device->nextText("welcome"); }));
        return device;
    }

    bool called(std::string_view call) const { return std::ranges::find(calls, call) != calls.end(); }

    // The coordinator's part in an end: the current session is released.
    void endCurrent() {
        const auto ended = hub->session();
        hub->release(ended);
    }

    std::shared_ptr<base::DispatchQueue> transport = std::make_shared<base::DispatchQueue>("test.transport");
    boost::asio::ip::tcp::acceptor acceptor{transport->context(), {boost::asio::ip::address_v4::loopback(), 0}};
    ManualExecutor queue;
    std::shared_ptr<host::DeviceRegistry> registry =
        std::make_shared<host::DeviceRegistry>(std::make_shared<MemorySecretStore>());
    std::shared_ptr<host::SessionHub> hub = std::make_shared<host::SessionHub>(
        queue, queue.clock(), registry, [this](std::string_view line) { logs.emplace_back(line); });
    std::string tokenA;
    std::string tokenB;
    std::vector<std::string> calls;
    std::vector<std::string> logs;
};

// A pong older than five seconds at a tick ends the session; exactly five seconds still pings.
TEST_F(SessionHubTest, KeepAlivePingsTheLiveSessionAndEndsItWhenItsPongsStop) {
    auto device = mainSession();
    const std::uint64_t startedAt = queue.nowMicros();
    queue.advance(5s);
    hub->keepAlive();
    EXPECT_EQ(await([&] { return device->nextText("ping"); }),
              (base::Json{{"type", "ping"}, {"id", 1}, {"t", startedAt + 5'000'000}}));
    queue.advance(1us);
    hub->keepAlive();
    EXPECT_EQ(await([&] { return device->nextClose(); }), (Close{1001, "control timeout"}));
    EXPECT_EQ(calls.back(), "end control timeout");
    EXPECT_FALSE(hub->session());
}

// Silence counts only while the host pings: the tick that ends a stall of the host's own (6 s
// without a tick) pings instead of ending the session, and silence is counted from it.
TEST_F(SessionHubTest, AStallOfTheHostsOwnIsNotTheDevicesSilence) {
    auto device = mainSession();
    hub->keepAlive();
    ASSERT_TRUE(await([&] { return device->nextText("ping"); }));
    queue.advance(6s);
    const std::uint64_t resumedAt = queue.nowMicros();
    hub->keepAlive();
    EXPECT_EQ(await([&] { return device->nextText("ping"); }),
              (base::Json{{"type", "ping"}, {"id", 2}, {"t", resumedAt}}));
    for (int second = 1; second <= 5; ++second) {
        queue.advance(1s);
        hub->keepAlive();
    }
    EXPECT_FALSE(called("end control timeout")) << "five seconds after the stall still count";
    queue.advance(1us);
    hub->keepAlive();
    EXPECT_EQ(calls.back(), "end control timeout");
}

TEST_F(SessionHubTest, DetachedOrUnauthenticatedSessionsGetNoPingAndNoTimeout) {
    for (const bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "detached" : "unauthenticated");
        calls.clear();
        auto device = open(detached ? hello(tokenA, "dev-a") : R"({"type":"hello"})");
        ASSERT_TRUE(drive([&] { return hub->session() && (!detached || hub->session()->authenticated); }));
        const auto session = hub->session();
        if (detached) {
            device->write(closeFrame(1000));
            ASSERT_TRUE(drive([&] { return session->detachedAt.has_value(); }));
        }
        queue.advance(6s);
        hub->keepAlive();
        EXPECT_EQ(hub->session(), session);
        EXPECT_EQ(session->pingId, 0u);
        EXPECT_FALSE(called("end control timeout"));
        const auto ended = hub->session();
        hub->release(ended);
    }
}

// The controller's pongs are the hub's own: one keeps it alive, five silent seconds after it end it.
TEST_F(SessionHubTest, KeepAliveClosesASilentControllerSession) {
    auto a = mainSession();
    auto b = open(hello(tokenB, "dev-b"));
    ASSERT_TRUE(await([&] { return b->nextText("busy"); }));
    b->send(R"({"type":"joinController"})");
    ASSERT_TRUE(await([&] { return b->nextText("controllerJoined"); }));
    EXPECT_EQ(calls.back(), "controller joined dev-b");
    queue.advance(3s);
    b->send(R"({"type":"pong","id":1,"t":0,"clientTime":0})");
    const std::uint64_t pongAt = queue.nowMicros();
    ASSERT_TRUE(drive([&] { return hub->controller()->lastPongAt == pongAt; }));
    EXPECT_FALSE(called("controller message"));
    queue.advance(5s);
    hub->keepAlive();
    EXPECT_EQ(await([&] { return b->nextText("ping"); })->at("id"), 1);
    queue.advance(1us);
    hub->keepAlive();
    EXPECT_EQ(await([&] { return b->nextClose(); }), (Close{1001, "controller timeout"}));
    EXPECT_FALSE(hub->controller());
    EXPECT_EQ(std::ranges::count(calls, "controller ended dev-b"), 1);
    EXPECT_TRUE(std::ranges::find(logs, "controller closed: controller timeout") != logs.end());
}

TEST_F(SessionHubTest, ConnectionsWithoutAnAuthenticatedHelloAreClosedAfterTenSeconds) {
    auto silent = open("");
    auto undecodable = open(R"({"type":"hello"})");  // a hello that is not the typed message
    ASSERT_TRUE(drive([&] { return hub->session() != nullptr; }));
    const auto session = hub->session();
    queue.advance(host::SessionHub::kHelloTimeout - 1us);
    EXPECT_EQ(hub->session(), session);
    EXPECT_FALSE(session->control->isClosing());
    queue.advance(1us);
    EXPECT_EQ(await([&] { return silent->nextClose(); }), (Close{4002, "hello timeout"}));
    EXPECT_EQ(await([&] { return undecodable->nextClose(); }), (Close{4002, "hello timeout"}));
}

TEST_F(SessionHubTest, AuthenticatedHelloFillsInTheSession) {
    auto device = mainSession();
    const auto session = hub->session();
    ASSERT_TRUE(session && session->authenticated);
    EXPECT_EQ(calls, (std::vector<std::string>{"starting dev-a", "started dev-a"}));
    EXPECT_EQ(session->sessionId.size(), 36u);
    EXPECT_EQ(session->ticket.size(), 43u);
    EXPECT_FALSE(session->ticketUsed);
    EXPECT_EQ(session->deviceName, "Tablet A");
    EXPECT_EQ(session->viewportWidth, 1024);
    EXPECT_EQ(session->viewportHeight, 768);
    EXPECT_EQ(session->deviceKind, host::DeviceKind::iPad);
    EXPECT_EQ(session->control->parser().maxMessage, 8'388'608);
}

TEST_F(SessionHubTest, DuplicateHelloClosesWithoutAuthenticatingAgain) {
    auto device = mainSession();
    const auto session = hub->session();
    const std::string sessionId = session->sessionId;
    device->send(hello(tokenA, "dev-a"));
    EXPECT_EQ(await([&] { return device->nextClose(); }), (Close{4002, "duplicate hello"}));
    EXPECT_EQ(hub->session(), session);
    EXPECT_EQ(session->sessionId, sessionId);
    EXPECT_EQ(std::ranges::count(calls, "started dev-a"), 1);
}

// A Windows client's screen size is kept as given, however large; one without both sides is none.
TEST_F(SessionHubTest, WindowsScreenSizeIsKeptWhenBothSidesArePositive) {
    const std::vector<std::pair<protocol::Viewport, std::optional<std::pair<int, int>>>> cases = {
        {{5120, 2880}, std::pair{5120, 2880}},
        {{3840, 4096}, std::pair{3840, 4096}},
        {{1920, 1080}, std::pair{1920, 1080}},
        {{0, 1080}, std::nullopt},
    };
    for (const auto& [pixels, kept] : cases) {
        SCOPED_TRACE(pixels.width);
        auto device = open(windowsHello(tokenA, pixels));
        ASSERT_TRUE(await([&] { return device->nextText("welcome"); }));
        EXPECT_EQ(hub->session()->windowsScreenPixels, kept);
        endCurrent();
    }
}

// Silence is measured from the last pong (the hello's time here, with no keep-alive ticking).
TEST_F(SessionHubTest, SilentSessionIsSupersededOnlyAfterThirtySecondsAndNeverWhenDetached) {
    struct Case {
        std::string name;
        std::chrono::microseconds silence;
        bool detached;
        bool superseded;
    };
    const std::vector<Case> cases = {
        {"30.1 s silent", 30'100'000us, false, true},
        {"29 s silent", 29s, false, false},
        {"detached long ago", 39s, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = mainSession();
        const auto session = hub->session();
        if (c.detached) {
            a->write(closeFrame(1000));
            ASSERT_TRUE(drive([&] { return session->detachedAt.has_value(); }));
        }
        queue.advance(c.silence);
        auto b = open(hello(tokenB, "dev-b"));
        if (c.superseded) {
            EXPECT_EQ(await([&] { return a->nextClose(); }), (Close{1001, "superseded"}));
            EXPECT_TRUE(await([&] { return b->nextText("welcome"); }));
            EXPECT_EQ(hub->session()->deviceId, "dev-b");
            EXPECT_TRUE(called("end superseded"));
            EXPECT_TRUE(std::ranges::find(logs, "session superseded by dev-b (old session silent)") != logs.end());
        } else {
            EXPECT_TRUE(await([&] { return b->nextText("busy"); }));
            EXPECT_EQ(hub->session(), session);
        }
        endCurrent();
    }
}

TEST_F(SessionHubTest, UnauthenticatedSessionYieldsToAPairedDeviceAndItsStaleTimerToTheNewSession) {
    auto stranger = open(R"({"type":"hello","token":"guess"})");
    ASSERT_TRUE(drive([&] { return hub->session() != nullptr; }));
    auto a = open(hello(tokenA, "dev-a"));
    EXPECT_TRUE(await([&] { return a->nextText("welcome"); }));
    EXPECT_EQ(await([&] { return stranger->nextClose(); }), (Close{4002, "hello timeout"}));
    EXPECT_EQ(hub->session()->deviceId, "dev-a");
    EXPECT_FALSE(hub->waiter());
    EXPECT_TRUE(called("end hello timeout"));
    const auto session = hub->session();
    queue.advance(host::SessionHub::kHelloTimeout);
    EXPECT_EQ(hub->session(), session);
    EXPECT_TRUE(session->authenticated);
    EXPECT_FALSE(session->control->isClosing());
}

// The links the host screens list, through a session's life beside a controller.
TEST_F(SessionHubTest, LinksListTheAuthenticatedSessionsWithTheirRoutesAndRoles) {
    using host::ConnectionRoute;
    using host::LinkRole;
    using Links = std::map<std::string, host::DeviceLink>;
    auto stranger = open(R"({"type":"hello"})", ConnectionRoute::tailscale);
    ASSERT_TRUE(drive([&] { return hub->session() != nullptr; }));
    EXPECT_EQ(hub->links(), Links{});  // not authenticated yet: no entry
    endCurrent();

    auto a = open(hello(tokenA, "dev-a"), ConnectionRoute::tailscale);
    ASSERT_TRUE(await([&] { return a->nextText("welcome"); }));
    EXPECT_EQ(hub->links(), (Links{{"dev-a", {LinkRole::main, ConnectionRoute::tailscale}}}));
    auto b = open(hello(tokenB, "dev-b"), ConnectionRoute::lan);
    ASSERT_TRUE(await([&] { return b->nextText("busy"); }));
    b->send(R"({"type":"joinController"})");
    ASSERT_TRUE(await([&] { return b->nextText("controllerJoined"); }));
    EXPECT_EQ(hub->links(), (Links{{"dev-a", {LinkRole::main, ConnectionRoute::tailscale}},
                                   {"dev-b", {LinkRole::controller, ConnectionRoute::lan}}}));

    a->write(closeFrame(1000));
    ASSERT_TRUE(drive([&] { return called("detach"); }));
    EXPECT_EQ(hub->links().at("dev-a").role, LinkRole::waitingReturn);

    // The controller's device takes the main session over (this coordinator keeps the controller):
    // its main session's entry is the only one.
    auto main = open(hello(tokenB, "dev-b"), ConnectionRoute::lan);
    ASSERT_TRUE(await([&] { return main->nextText("busy"); }));
    main->send(R"({"type":"takeOver"})");
    ASSERT_TRUE(await([&] { return main->nextText("welcome"); }));
    ASSERT_TRUE(hub->controller());
    EXPECT_EQ(hub->links(), (Links{{"dev-b", {LinkRole::main, ConnectionRoute::lan}}}));
}

}  // namespace
}  // namespace orvanta::testing
