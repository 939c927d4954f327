#include "platform/x11/X11PointerWatch.h"

#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <system_error>
#include <utility>

namespace orvanta::platform::x11 {

std::expected<std::unique_ptr<X11PointerWatch>, std::string> X11PointerWatch::open(const std::string& display) {
    auto x = XConnection::open(display);
    if (!x) return std::unexpected(x.error());
    try {
        return std::unique_ptr<X11PointerWatch>(new X11PointerWatch(std::move(*x)));
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("cannot start the pointer watch: ") + error.what());
    }
}

X11PointerWatch::X11PointerWatch(std::unique_ptr<XConnection> x) : x_(std::move(x)) {
    xcb_connection_t* c = x_->get();
    if (const auto* input = xcb_get_extension_data(c, &xcb_input_id); input && input->present) {
        Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (version && version->major_version >= 2) inputOpcode_ = input->major_opcode;
    }
    if (const auto* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id); xfixes && xfixes->present) {
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        if (version) xfixesEvent_ = xfixes->first_event;
    }
    events_ = std::make_unique<XEventThread>(
        *x_,
        [this](const xcb_generic_event_t& event) {
            if (isNews(event)) tell();
        },
        [this] { lose(); });
}

X11PointerWatch::~X11PointerWatch() { events_.reset(); }

bool X11PointerWatch::notifyOnce(std::function<void()> onNews) {
    {
        std::lock_guard guard(mutex_);
        if (inputOpcode_ == 0 || lost_) return false;
        onNews_ = std::move(onNews);
        select(true);
    }
    // Once the server answers, the selection is in force: a move after this call is told. The
    // wait may have read events into xcb's queue, where a poll of the socket would not see them:
    // the thread looks there too.
    xcb_connection_t* c = x_->get();
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    events_->wake();
    return true;
}

void X11PointerWatch::cancel() {
    {
        std::lock_guard guard(mutex_);
        onNews_ = nullptr;
    }
    std::lock_guard waitForCall(callMutex_);
}

void X11PointerWatch::select(bool on) {
    if (on == selected_ || x_->hasError()) return;
    xcb_connection_t* c = x_->get();
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) : 0u};
    xcb_input_xi_select_events(c, x_->root(), 1, &mask.head);
    if (xfixesEvent_ != 0) {
        xcb_xfixes_select_cursor_input(c, x_->root(), on ? XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR : 0);
    }
    xcb_flush(c);
    selected_ = on;
}

bool X11PointerWatch::isNews(const xcb_generic_event_t& event) const {
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == XCB_GE_GENERIC) {
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        return inputOpcode_ != 0 && generic.extension == inputOpcode_ && generic.event_type == XCB_INPUT_RAW_MOTION;
    }
    return xfixesEvent_ != 0 && type == xfixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY;
}

void X11PointerWatch::tell() {
    std::lock_guard calling(callMutex_);
    std::function<void()> handler;
    {
        std::lock_guard guard(mutex_);
        handler = std::exchange(onNews_, nullptr);
        select(false);
    }
    if (handler) handler();
}

// The server is gone: the waiting handler hears of it, and nobody waits again.
void X11PointerWatch::lose() {
    {
        std::lock_guard guard(mutex_);
        lost_ = true;
    }
    tell();
}

}  // namespace orvanta::platform::x11
