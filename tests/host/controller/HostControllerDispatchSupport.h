// A listening host controller whose devices' messages a test knows handled, in every session
// state; streams whose capture and encoder have started; devices that come in over the LAN
// listener.
#pragma once

#include "HostControllerVideoSupport.h"

namespace orvanta::testing {

class HostDispatchWireTest : public HostVideoTest {
protected:
    // The device's text, then a WebSocket ping: the host answers the ping once it has handled the
    // text, on its queue, in order. Returns the texts the host sent before the answer; the hops
    // the text caused have run when this returns.
    std::vector<base::Json> deliver(HostControlDevice& device, const std::string& text) {
        device.send(text);
        auto passed = untilPingAnswered(device);
        EXPECT_TRUE(passed) << "no answer after " << text.substr(0, 200);
        drive([&] { return queue.runUntilIdle() + utility.runUntilIdle() + main.runUntilIdle() == 0; });
        return passed.value_or(std::vector<base::Json>{});
    }
    std::vector<base::Json> deliver(const WireDevice& device, const std::string& text) {
        return deliver(*device.control, text);
    }
    // Whether the host still reads and answers the connection.
    bool stillOpen(HostControlDevice& device) { return untilPingAnswered(device).has_value(); }

    // The device's video connection, its run's capture and encoder started.
    std::unique_ptr<HostControlDevice> stream(const WireDevice& device) {
        auto video = openVideo(device);
        EXPECT_TRUE(media().capture()) << "no capture for " << device.deviceId;
        if (media().capture()) finishCapture();
        return video;
    }
    // The newest capture has started, and so has the encoder the run made for it.
    void finishCapture() {
        const auto encoders = media().encoders.size();
        HostVideoTest::finishCapture();
        EXPECT_GT(media().encoders.size(), encoders) << "no encoder";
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
        advance(host::SessionHub::kKeepAliveInterval);
        return await([&] { return device->nextText("ping"); }).has_value();
    }
};

}  // namespace orvanta::testing
