// A thread that sleeps on an X connection until its events come, for a backend that only listens.
// Each event goes to `onEvent` on that thread; `onLost` is called once, and the thread ends, when
// the server goes away. The thread reads xcb's queue before every sleep, so events read there by
// a round trip made on another thread are not left waiting; `wake()` makes it look again after one.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/x11/XConnection.h"

namespace orvanta::platform::x11 {

class XEventThread {
public:
    using OnEvent = std::function<void(const xcb_generic_event_t& event)>;

    // The connection outlives the thread. Throws std::system_error when no wake-up descriptor can
    // be had.
    XEventThread(XConnection& x, OnEvent onEvent, std::function<void()> onLost);
    // Stops the thread and waits for it.
    ~XEventThread();
    XEventThread(const XEventThread&) = delete;
    XEventThread& operator=(const XEventThread&) = delete;

    void wake() const;

private:
    void run();

    XConnection& x_;
    const OnEvent onEvent_;
    const std::function<void()> onLost_;
    const int wakeFd_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace orvanta::platform::x11
