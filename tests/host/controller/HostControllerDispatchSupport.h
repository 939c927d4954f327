// A listening host controller whose devices' messages a test knows handled, in every session
// state; streams whose capture and encoder have started; devices that come in over the LAN
// listener.
#pragma once

#include "HostControllerHarness.h"

namespace orvanta::testing {

class HostDispatchWireTest : public HostControllerTest {
protected:
    // The device's text, then a WebSocket ping: the host answers the ping once it has handled the
    // text, on its queue, in order. What the host sent before the answer is passed over; the hops
    // the text caused have run when this returns.
    void deliver(HostControlDevice& device, const std::string& text) {
        device.send(text);
        device.write(pingFrame("handled"));
        const bool answered = await([&] {
            while (auto frame = device.nextFrame()) {
                if (frame->opcode() == 10) return true;
            }
            return false;
        });
        EXPECT_TRUE(answered) << "no answer after " << text.substr(0, 200);
        drive([&] { return queue.runUntilIdle() + utility.runUntilIdle() + main.runUntilIdle() == 0; });
    }
    void deliver(const WireDevice& device, const std::string& text) { deliver(*device.control, text); }

    FakeHostMedia& media() { return *fakes.media; }

    // The device's video connection, its run's capture and encoder started.
    std::unique_ptr<HostControlDevice> stream(const WireDevice& device) {
        auto video = openVideo(device);
        EXPECT_TRUE(media().capture()) << "no capture for " << device.deviceId;
        if (!media().capture()) return video;
        media().capture()->finishStart(true);
        queue.runUntilIdle();
        media().encoderQueue.runUntilIdle();
        queue.runUntilIdle();
        main.runUntilIdle();
        EXPECT_TRUE(media().encoder()) << "no encoder for " << device.deviceId;
        return video;
    }

    // A device welcomed through the LAN listener.
    WireDevice connectOverLan(const std::string& deviceId = "dev-1") {
        const auto lan = queue.sync([&] { return controller->lanPort(); }).value_or(0);
        const auto loopback = std::exchange(port, lan);
        auto device = connectDevice(deviceId);
        port = loopback;
        return device;
    }

    // Whether the host still serves the device: its next keep-alive ping arrives.
    bool stillServed(const WireDevice& device) {
        advance(host::HostController::kKeepAliveInterval);
        return await([&] { return device->nextText("ping"); }).has_value();
    }
};

}  // namespace orvanta::testing
