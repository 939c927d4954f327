// A host controller whose main session streams: a device's control and video connections reach
// it through its own listener, and pipeline runs play through the fake media components on virtual
// time. The media pipeline's own tests use its sockets and fakes without the controller.
#pragma once

#include "HostControllerHarness.h"

namespace orvanta::testing {

// A device holding the main session, and its authenticated video connection.
struct WireStream {
    WireDevice device;
    std::unique_ptr<HostControlDevice> video;
};

class HostVideoTest : public HostControllerTest {
protected:
    using Session = host::HostSession;

    // The links go while the executors still take their sockets' last completions.
    void TearDown() override {
        links.clear();
        HostControllerTest::TearDown();
    }

    // A video connection handed to `accept` as the server's upgrade leaves it.
    std::unique_ptr<RawClient> connectVideo(const std::function<void(host::UpgradedSocket)>& accept) {
        auto device = std::make_unique<RawClient>(acceptor.local_endpoint().port());
        boost::asio::ip::tcp::socket socket(transport->context());
        acceptor.accept(socket);
        accept({transport, std::move(socket)});
        return device;
    }

    static std::optional<std::pair<int, std::string>> closeOf(RawClient& device) {
        LinkedConnection reader{std::unique_ptr<RawClient>(&device), nullptr};
        auto close = reader.nextClose();
        reader.device.release();
        return close;
    }

    bool closedWith(RawClient& device, int code, const std::string& reason) {
        auto close = std::async(std::launch::async, [&] { return closeOf(device); });
        drive([&] { return close.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const auto result = close.get();
        device.write(closeFrame(static_cast<std::uint16_t>(code)));  // completes the closing handshake
        return result == std::pair<int, std::string>{code, reason};
    }

    static void sendAuth(RawClient& device, const std::string& ticket) {
        device.write(textFrame(R"({"type":"auth","ticket":")" + ticket + R"("})"));
    }
    // A device holding the main session whose video connection authenticated with its welcome's
    // ticket: the listening controller started a run, whose capture has answered.
    WireStream stream(const std::function<void(protocol::Hello&)>& shape = {}) {
        WireStream made{connectDevice("dev-1", {}, shape), nullptr};
        made.video = openVideo(made.device);
        finishCapture();
        return made;
    }

    // Another device, paired now, takes the session over: the main session ends while attached,
    // and the device holds the new one.
    WireDevice takeOver(const std::string& deviceId, const std::function<void(protocol::Hello&)>& shape = {}) {
        WireDevice device{deviceId, pairDevice(deviceId), nullptr, {}, {}};
        auto hello = helloOf(device.token, deviceId);
        if (shape) shape(hello);
        device.control = connect(textOf(hello));
        EXPECT_TRUE(await([&] { return device->nextText("busy"); }));
        device->send(R"({"type":"takeOver"})");
        device.answer = await([&] { return device->nextText("welcome"); }).value_or(base::Json());
        EXPECT_TRUE(device.answer.contains("videoTicket")) << deviceId << " did not take over";
        device.videoTicket = device.answer.value("videoTicket", "");
        return device;
    }

    // Everything the device sent so far has been handled: an acknowledgement of generation 0, which
    // no run has, goes behind it, and the host passes it on to the sender.
    void handled(WireDevice& device) {
        const std::string seen = "sender.ack 0 " + std::to_string(++marks_);
        device->send(textOf(protocol::Ack{.gen = 0, .seq = marks_}));
        EXPECT_TRUE(drive([&] { return std::ranges::count(*fakes.log, seen) > 0; })) << "no " << seen;
    }

    // The device answers the host's pings, so that a session kept over seconds of virtual time
    // is not ended as silent.
    void answerPings(WireDevice& device) {
        device->send(R"({"type":"pong","id":0,"t":0,"clientTime":0})");
        handled(device);
    }

    // Whether the device's pointer input reaches injection now.
    bool pointerReaches(WireDevice& device) {
        const auto moves = [&] {
            return std::ranges::count_if(*fakes.log,
                                         [](const auto& call) { return call.starts_with("input.pointer"); });
        };
        const auto before = moves();
        device->send(R"({"type":"pointer","seq":1,"action":"move","x":0.5,"y":0.5})");
        handled(device);
        return moves() > before;
    }

    // The device acknowledges the first frame of `generation`, and the host has read it.
    void ackFirstFrame(WireDevice& device, std::uint16_t generation) {
        const std::string seen = "sender.ack " + std::to_string(generation) + " 0";
        const auto before = std::ranges::count(*fakes.log, seen);
        device->send(textOf(protocol::Ack{.gen = generation, .seq = 0}));
        EXPECT_TRUE(drive([&] { return std::ranges::count(*fakes.log, seen) > before; }));
    }

    FakeHostMedia& media() { return *fakes.media; }

    // The newest capture answers its start; the encoder queue and the controller's queue run.
    void finishCapture(bool started = true) {
        media().capture()->finishStart(started);
        settle();
    }
    void settle() {
        queue.runUntilIdle();
        media().encoderQueue.runUntilIdle();
        queue.runUntilIdle();
        main.runUntilIdle();
    }

    std::vector<LinkedConnection> links;

private:
    std::uint32_t marks_ = 0;
};

}  // namespace orvanta::testing
