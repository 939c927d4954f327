// A listening host controller with paired devices that reach it through its own listener.
#pragma once

#include "HostControlDevice.h"
#include "HostControllerHarness.h"

namespace orvanta::testing {

class HostHelloTest : public HostControllerTest {
protected:
    static constexpr std::chrono::microseconds kHello{10'000'000};

    void SetUp() override {
        startListening();
        tokenA = registry->registerDevice("dev-a", "Tablet A").value();
        tokenB = registry->registerDevice("dev-b", "Laptop B").value();
        revokedToken = registry->registerDevice("dev-r", "Gone").value();
        ASSERT_TRUE(registry->revoke("dev-r"));
    }

    static std::string hello(const std::string& token, const std::string& deviceId, std::string_view extra = {}) {
        return R"({"caps":{"codecs":["h264"],"lowPower":false,"maxFps":60},"deviceId":")" + deviceId +
               R"(","idiom":"pad",)" + std::string(extra) + R"("token":")" + token +
               R"(","type":"hello","viewport":{"height":768,"width":1024}})";
    }
    static protocol::Hello windowsHelloOf(const std::string& token, const protocol::Viewport& pixels) {
        protocol::Hello typed{
            token, "dev-a", protocol::DeviceIdiom::pad, {1280, 720}, {.codecs = {"h264"}, .maxFps = 60}};
        typed.caps.client = "windows-desktop";
        typed.screenPixels = pixels;
        return typed;
    }
    static std::string windowsHello(const std::string& token, const protocol::Viewport& pixels) {
        return textOf(windowsHelloOf(token, pixels));
    }

    // A device whose control connection the controller's listener takes, with `first` sent along
    // with the upgrade (nothing when empty).
    std::unique_ptr<HostControlDevice> open(const std::string& first) { return connect(first); }

    // A device holding the main session, welcomed.
    std::unique_ptr<HostControlDevice> mainSession(const std::string& token = {},
                                                   const std::string& deviceId = "dev-a") {
        auto device = open(hello(token.empty() ? tokenA : token, deviceId));
        EXPECT_TRUE(await([&] { return device->nextText("welcome"); }));
        return device;
    }

    std::string tokenA;
    std::string tokenB;
    std::string revokedToken;
};

}  // namespace orvanta::testing
