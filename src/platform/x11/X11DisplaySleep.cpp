#include "platform/x11/X11DisplaySleep.h"

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <optional>
#include <system_error>

namespace orvanta::platform::x11 {

std::expected<std::unique_ptr<X11DisplaySleep>, std::string> X11DisplaySleep::open(const std::string& display) {
    auto connection = XConnection::open(display);
    if (!connection) return std::unexpected(connection.error());
    return std::unique_ptr<X11DisplaySleep>(new X11DisplaySleep(std::move(*connection), display));
}

X11DisplaySleep::~X11DisplaySleep() { news_.reset(); }

bool X11DisplaySleep::dpmsEnabled() {
    xcb_connection_t* c = connection_->get();
    const auto* dpms = xcb_get_extension_data(c, &xcb_dpms_id);
    if (!dpms || !dpms->present) return false;
    Reply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
    return info && info->state != 0;
}

// Both questions go out before either answer is awaited: a poll costs one round trip.
std::optional<bool> X11DisplaySleep::displayAsleep() {
    xcb_connection_t* c = connection_->get();
    const auto* dpms = xcb_get_extension_data(c, &xcb_dpms_id);
    const auto* saver = xcb_get_extension_data(c, &xcb_screensaver_id);
    std::optional<xcb_dpms_info_cookie_t> power;
    if (dpms && dpms->present) power = xcb_dpms_info(c);
    std::optional<xcb_screensaver_query_info_cookie_t> saverState;
    if (saver && saver->present) saverState = xcb_screensaver_query_info(c, connection_->root());
    if (power) {
        Reply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(c, *power, nullptr));
        if (info && info->state != 0 && info->power_level != XCB_DPMS_DPMS_MODE_ON) {
            if (saverState) xcb_discard_reply(c, saverState->sequence);
            return true;
        }
    }
    if (!saverState) return std::nullopt;
    Reply<xcb_screensaver_query_info_reply_t> info(xcb_screensaver_query_info_reply(c, *saverState, nullptr));
    if (!info) return std::nullopt;
    return info->state == XCB_SCREENSAVER_STATE_ON;
}

bool X11DisplaySleep::wakeDisplay() {
    const bool wasAsleep = displayAsleep() == true;
    xcb_connection_t* c = connection_->get();
    if (dpmsEnabled()) xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
    // A round trip, so that the server has acted before the caller looks again.
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return wasAsleep;
}

bool X11DisplaySleep::watch(std::function<void()> onNews) {
    if (onNews && !news_ && !startNews()) return false;
    std::lock_guard guard(mutex_);
    onNews_ = std::move(onNews);
    return true;
}

// Once the server has answered, the selection is in force: a change after the first watch returns
// is told.
bool X11DisplaySleep::startNews() {
    auto x = XConnection::open(display_);
    if (!x) return false;
    xcb_connection_t* c = (*x)->get();
    const auto* saver = xcb_get_extension_data(c, &xcb_screensaver_id);
    if (!saver || !saver->present) return false;
    Reply<xcb_screensaver_query_version_reply_t> version(
        xcb_screensaver_query_version_reply(c, xcb_screensaver_query_version(c, 1, 1), nullptr));
    if (!version) return false;
    xcb_screensaver_select_input(c, (*x)->root(), XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const std::uint8_t notify = saver->first_event + XCB_SCREENSAVER_NOTIFY;
    newsConnection_ = std::move(*x);
    try {
        news_ = std::make_unique<XEventThread>(
            *newsConnection_,
            [this, notify](const xcb_generic_event_t& event) {
                if ((event.response_type & 0x7F) == notify) tell();
            },
            [this] { tell(); });
    } catch (const std::system_error&) {
        newsConnection_.reset();
        return false;
    }
    return true;
}

void X11DisplaySleep::tell() {
    std::lock_guard guard(mutex_);
    if (onNews_) onNews_();
}

}  // namespace orvanta::platform::x11
