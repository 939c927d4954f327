// Pointer news on an X server: XInput 2 raw motion from every pointer, whichever window it is
// over, and XFixes cursor-image changes. A connection and a thread of its own, which sleep until
// news comes; the events are asked for only while a handler waits, so a still or unwatched
// pointer costs the server and this process nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/PointerWatch.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XEventThread.h"

namespace orvanta::platform::x11 {

class X11PointerWatch final : public PointerWatch {
public:
    // `display` empty means $DISPLAY.
    static std::expected<std::unique_ptr<X11PointerWatch>, std::string> open(const std::string& display = {});
    ~X11PointerWatch() override;
    X11PointerWatch(const X11PointerWatch&) = delete;
    X11PointerWatch& operator=(const X11PointerWatch&) = delete;

    bool notifyOnce(std::function<void()> onNews) override;
    void cancel() override;

private:
    explicit X11PointerWatch(std::unique_ptr<XConnection> x);

    bool isNews(const xcb_generic_event_t& event) const;
    // Asks for the news events, or stops asking; under `mutex_`.
    void select(bool on);
    // Hands the waiting handler its news, if one waits.
    void tell();
    void lose();

    const std::unique_ptr<XConnection> x_;
    std::uint8_t inputOpcode_ = 0;  // XInput's major opcode; 0 without XInput 2
    std::uint8_t xfixesEvent_ = 0;  // XFixes' first event; 0 without XFixes
    // A handler is taken and called under `callMutex_`, so that cancel() can wait for a call under
    // way; `mutex_` guards the rest.
    std::mutex callMutex_;
    std::mutex mutex_;
    std::function<void()> onNews_;
    bool selected_ = false;
    bool lost_ = false;
    std::unique_ptr<XEventThread> events_;  // last: its thread stops before the rest goes
};

}  // namespace orvanta::platform::x11
