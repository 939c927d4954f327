// Display sleep on an X server: DPMS power level where the server has DPMS switched on, else the
// MIT-SCREEN-SAVER state (blanked counts as asleep); unknown where neither answers. The screen
// saver's notifications tell of changes: the server blanks the screen whenever DPMS powers it
// down, and unblanks it when DPMS powers it up.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SessionState.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XEventThread.h"

namespace orvanta::platform::x11 {

class X11DisplaySleep final : public DisplaySleep {
public:
    static std::expected<std::unique_ptr<X11DisplaySleep>, std::string> open(const std::string& display = {});
    ~X11DisplaySleep() override;
    X11DisplaySleep(const X11DisplaySleep&) = delete;
    X11DisplaySleep& operator=(const X11DisplaySleep&) = delete;

    std::optional<bool> displayAsleep() override;
    // Forces DPMS on (where enabled) and resets the screen saver, as user activity would.
    bool wakeDisplay() override;
    // The news comes over a connection and a thread of its own, started by the first watch.
    bool watch(std::function<void()> onNews) override;

private:
    X11DisplaySleep(std::unique_ptr<XConnection> connection, std::string display)
        : connection_(std::move(connection)), display_(std::move(display)) {}
    bool dpmsEnabled();
    bool startNews();
    void tell();

    std::unique_ptr<XConnection> connection_;
    const std::string display_;
    // The handler is set and called under `mutex_`, so that an empty watch can wait for a call.
    std::mutex mutex_;
    std::function<void()> onNews_;
    std::unique_ptr<XConnection> newsConnection_;
    std::unique_ptr<XEventThread> news_;  // last: its thread stops before the rest goes
};

}  // namespace orvanta::platform::x11
