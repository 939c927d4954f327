// A host controller on virtual time with fake components and a real server on loopback, and the
// helpers its tests share: a pairing client over real HTTP, and paired devices whose control and
// video connections reach the controller through its own listener.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostControlDevice.h"
#include "base/DispatchQueue.h"
#include "base/Json.h"
#include "host/controller/HostController.h"
#include "host/transport/WebSocketTestSupport.h"
#include "protocol/ControlMessages.h"
#include "support/FakeHostComponents.h"
#include "support/FakeHostControl.h"
#include "support/FakeHostDevice.h"
#include "support/FakeServiceAdvertiser.h"
#include "support/ManualExecutor.h"
#include "support/MemorySecretStore.h"
#include "support/MemorySettings.h"

namespace orvanta::testing {

// A connection the controller holds, with the device's end of it.
struct LinkedConnection {
    std::unique_ptr<RawClient> device;
    std::shared_ptr<host::WebSocketConnection> connection;

    // The next text frame's JSON, of the given type when one is named (others are skipped);
    // nothing when the stream ended or the next frame was not text.
    std::optional<base::Json> nextText(std::string_view type = {}) {
        while (auto frame = device->readFrame()) {
            if (frame->opcode() != 1) return std::nullopt;
            auto json = base::Json::parse(std::string(frame->payload.begin(), frame->payload.end()), nullptr, false);
            if (type.empty() || json.value("type", "") == type) return json;
        }
        return std::nullopt;
    }
    // The close frame's code and reason, skipping text frames before it.
    std::optional<std::pair<int, std::string>> nextClose() {
        while (auto frame = device->readFrame()) {
            if (frame->opcode() != 8) continue;
            if (frame->payload.size() < 2) return std::pair<int, std::string>{0, {}};
            return std::pair<int, std::string>{(frame->payload[0] << 8) | frame->payload[1],
                                               std::string(frame->payload.begin() + 2, frame->payload.end())};
        }
        return std::nullopt;
    }
};

// A paired device as the test holds it: its control connection through the listener and what the
// host answered its hello with.
struct WireDevice {
    std::string deviceId;
    std::string token;
    std::unique_ptr<HostControlDevice> control;
    base::Json answer;        // the welcome of a main session, controllerJoined of a controller
    std::string videoTicket;  // the welcome's; empty for a controller

    HostControlDevice* operator->() const { return control.get(); }
};

class HostControllerTest : public ::testing::Test {
protected:
    // The transport thread may still be handing read completions to the executors. The links'
    // sockets are closed here, while the executors still exist: their reads end now, not when the
    // kernel reports a device's socket closed after the fixture is gone. Then the executors stop,
    // so late posts are dropped, and the thread runs the aborted reads (posted by the first
    // round) before the second round returns.
    void TearDown() override {
        controller.reset();
        for (const auto& weak : links_) {
            if (auto connection = weak.lock()) connection->finish(std::nullopt);
        }
        queue.stop();
        main.stop();
        utility.stop();
        transport->sync([] {});
        transport->sync([] {});
    }

    void create() {
        host::HostControllerDependencies dependencies;
        dependencies.queue = &queue;
        dependencies.main = &main;
        dependencies.utility = &utility;
        dependencies.clock = &queue.clock();
        dependencies.registry = std::make_shared<host::DeviceRegistry>(secrets, [] {
            return std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 10));
        });
        registry = dependencies.registry;
        dependencies.settings = settings;
        advertiser = std::make_shared<FakeServiceAdvertiser>(queue);
        dependencies.advertiser = advertiser;
        const auto loopback = boost::asio::ip::address_v4::loopback();
        dependencies.serverOptions.loopback = {loopback, loopbackPort};
        dependencies.serverOptions.lan = {loopback, 0};
        dependencies.serverOptions.log = [](std::string_view) {};
        dependencies.components = fakes.components();
        dependencies.pairLinkLookup = [this](const std::string& code) -> std::optional<std::string> {
            lookedUp.push_back(code);
            if (!linkAvailable) return std::nullopt;
            return "https://host.example.ts.net/pair#" + code;
        };
        dependencies.environment = [this](std::string_view name) -> std::optional<std::string> {
            auto found = environment.find(std::string(name));
            if (found == environment.end()) return std::nullopt;
            return found->second;
        };
        dependencies.machineInfo = machineInfo;
        dependencies.log = [this](std::string_view line) { logs.emplace_back(line); };
        dependencies.recordInput = [this](std::string line) { inputLog.push_back(std::move(line)); };
        dependencies.control = controlFakes.components(utility);
        controller = host::HostController::create(std::move(dependencies));
        controller->published()->onChange = [this] { ++assignments; };
        main.runUntilIdle();
    }

    const host::HostPublishedState& shown() const { return controller->published()->state(); }

    // Runs the three executors, waiting for the server's transport thread, until `done` holds.
    bool drive(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            queue.runUntil([] { return true; }, std::chrono::milliseconds(2));
            utility.runUntilIdle();
            main.runUntilIdle();
            if (done()) return true;
        }
        return false;
    }

    void startListening() {
        create();
        controller->start();
        ASSERT_TRUE(drive([&] { return shown().listenState == host::ListenState::ready; }));
        port = queue.sync([&] { return controller->loopbackPort(); }).value_or(0);
    }

    HttpAnswer pair(const std::string& body) {
        auto answer = std::async(std::launch::async, [port = port, body] { return postPair(port, body); });
        EXPECT_TRUE(drive([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    // Issues a code through the screen's path and returns its normalised form.
    std::string issue() {
        controller->issueCode();
        drive([] { return true; });
        return host::PairingManager::normalize(shown().codeText.value_or(""));
    }

    // Virtual time passes with every executor kept in step.
    void advance(std::chrono::microseconds delta) {
        queue.advance(delta);
        utility.runUntilIdle();
        main.runUntilIdle();
    }

    LinkedConnection link() {
        LinkedConnection linked;
        linked.device = std::make_unique<RawClient>(acceptor.local_endpoint().port());
        boost::asio::ip::tcp::socket socket(transport->context());
        acceptor.accept(socket);
        linked.connection = host::WebSocketConnection::create({transport, std::move(socket)}, {}, queue, queue.clock(),
                                                              [](std::string_view) {});
        linked.connection->start();
        links_.push_back(linked.connection);
        return linked;
    }

    // Runs a blocking read off the test's thread while the executors run.
    template <class Read>
    auto await(Read read) {
        auto result = std::async(std::launch::async, read);
        drive([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    }

    // A WebSocket ping to the host, and the texts before its answer; nothing when the connection
    // closed or ended first.
    std::optional<std::vector<base::Json>> untilPingAnswered(HostControlDevice& device) {
        device.write(pingFrame("handled"));
        return await([&]() -> std::optional<std::vector<base::Json>> {
            std::vector<base::Json> texts;
            while (auto frame = device.nextFrame()) {
                if (frame->opcode() == 10) return texts;
                if (frame->opcode() == 8) return std::nullopt;
                if (frame->opcode() == 1) {
                    texts.push_back(
                        base::Json::parse(std::string(frame->payload.begin(), frame->payload.end()), nullptr, false));
                }
            }
            return std::nullopt;
        });
    }

    // Pairs the device (again, with a new token, when it already is) and returns its token.
    std::string pairDevice(const std::string& deviceId, const std::string& name = "Tab") {
        auto token = registry->registerDevice(deviceId, name);
        EXPECT_TRUE(token);
        return token.value_or("");
    }

    // The hello of a pad with a 1024x768 viewport that takes H.264 at 60 fps.
    static protocol::Hello helloOf(const std::string& token, const std::string& deviceId) {
        return {token, deviceId, protocol::DeviceIdiom::pad, {1024, 768}, {.codecs = {"h264"}, .maxFps = 60}};
    }
    static std::string textOf(const protocol::ControlMessage& message) { return message.jsonString().value(); }

    // A connection upgraded at `path` of the controller's loopback listener, its first text (none
    // when empty) sent with the upgrade request.
    std::unique_ptr<HostControlDevice> connect(const std::string& firstText = {},
                                               std::string_view path = "/v2/control") {
        return std::make_unique<HostControlDevice>(port, firstText.empty() ? base::Bytes{} : textFrame(firstText), true,
                                                   path);
    }

    // A device, paired now unless `token` is given, that said hello and was welcomed: it holds the
    // main session. `shape` changes the hello (idiom, viewport, client, screen size).
    WireDevice connectDevice(const std::string& deviceId = "dev-1", const std::string& token = {},
                             const std::function<void(protocol::Hello&)>& shape = {}) {
        WireDevice device{deviceId, token.empty() ? pairDevice(deviceId) : token, nullptr, {}, {}};
        auto hello = helloOf(device.token, deviceId);
        if (shape) shape(hello);
        device.control = connect(textOf(hello));
        device.answer = await([&] { return device->nextText("welcome"); }).value_or(base::Json());
        EXPECT_TRUE(device.answer.contains("videoTicket")) << "no welcome for " << deviceId;
        device.videoTicket = device.answer.value("videoTicket", "");
        return device;
    }

    // A device, paired now, beside the main session in the controller role: its hello is answered
    // busy and its joinController joined.
    WireDevice joinAsController(const std::string& deviceId = "dev-2") {
        WireDevice device{deviceId, pairDevice(deviceId), nullptr, {}, {}};
        device.control = connect(textOf(helloOf(device.token, deviceId)));
        EXPECT_TRUE(await([&] { return device->nextText("busy"); }));
        device->send(R"({"type":"joinController"})");
        device.answer = await([&] { return device->nextText("controllerJoined"); }).value_or(base::Json());
        EXPECT_FALSE(device.answer.is_null()) << deviceId << " did not join as controller";
        return device;
    }

    // The device's video connection, authenticated with its welcome's ticket and attached.
    std::unique_ptr<HostControlDevice> openVideo(const WireDevice& device) {
        const auto attached = std::ranges::count(logs, "video attached");
        auto video = connect(textOf(protocol::Auth{device.videoTicket}), "/v2/video");
        EXPECT_TRUE(drive([&] { return std::ranges::count(logs, "video attached") > attached; }))
            << "video of " << device.deviceId << " not attached";
        return video;
    }

    // The screen locks or unlocks, and the host's own lock poll (every fourth housekeeping tick)
    // reads it as virtual time passes: the host pauses or resumes with the effects across it. The
    // controller must have started.
    void setScreenLocked(bool locked) {
        fakes.unlock->locked = locked;
        const int reads = fakes.unlock->reads;
        for (int tick = 0; tick < 4 && fakes.unlock->reads == reads; ++tick) {
            advance(host::HousekeepingTicker::kInterval);
        }
        EXPECT_GT(fakes.unlock->reads, reads) << "no lock poll: has the controller started?";
    }

    // The device closes its control connection: the host detaches the session and keeps it for
    // its return.
    void detach(WireDevice& device) {
        const std::string line = "session detached: waiting for " + device.deviceId + " to return";
        const auto detached = std::ranges::count(logs, line);
        device->write(closeFrame(1000));
        EXPECT_EQ(await([&] { return device->nextClose(); }), (std::pair<int, std::string>{1000, ""}));
        EXPECT_TRUE(drive([&] { return std::ranges::count(logs, line) > detached; }));
    }

    // The main session's device falls silent: it answers no ping, and the keep-alive ends the
    // session (1001 "control timeout") within six seconds of virtual time.
    void endSessionBySilence() {
        const auto ends = [this] { return std::ranges::count(logs, "session ended: control timeout"); };
        const auto ended = ends();
        for (int second = 0; second < 7 && ends() == ended; ++second) advance(host::SessionHub::kKeepAliveInterval);
        EXPECT_GT(ends(), ended) << "the session did not end";
    }

    bool logged(std::string_view line) const { return std::ranges::find(logs, line) != logs.end(); }

    std::shared_ptr<base::DispatchQueue> transport = std::make_shared<base::DispatchQueue>("test.transport");
    boost::asio::ip::tcp::acceptor acceptor{transport->context(), {boost::asio::ip::address_v4::loopback(), 0}};
    std::vector<std::weak_ptr<host::WebSocketConnection>> links_;
    ManualExecutor queue;
    ManualExecutor main;
    ManualExecutor utility;
    FakeHostComponents fakes;
    std::vector<std::string> inputLog;  // the input diagnostic log's lines
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<host::DeviceRegistry> registry;
    std::shared_ptr<FakeServiceAdvertiser> advertiser;
    std::map<std::string, std::string> environment;
    std::filesystem::path machineInfo = "/nonexistent/machine-info";
    std::uint16_t loopbackPort = 0;
    bool linkAvailable = true;
    std::vector<std::string> lookedUp;
    std::vector<std::string> logs;
    std::shared_ptr<host::HostController> controller;
    int assignments = 0;
    std::uint16_t port = 0;
    FakeHostControl controlFakes{fakes.log};
};

}  // namespace orvanta::testing
