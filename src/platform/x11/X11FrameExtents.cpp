#include "platform/x11/X11FrameExtents.h"

#include <algorithm>
#include <thread>

#include "platform/x11/X11WindowProperties.h"

namespace orvanta::platform::x11 {
namespace {

constexpr auto kPollStep = std::chrono::milliseconds(5);

std::optional<FrameExtents> readExtents(XConnection& x, xcb_window_t window, xcb_atom_t atom) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    const auto longs = propertyLongs(reply.get());
    if (longs.size() != 4) return std::nullopt;
    return FrameExtents{longs[0], longs[1], longs[2], longs[3]};
}

bool supported(XConnection& x, xcb_atom_t atom) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x.get(), xcb_get_property(x.get(), 0, x.root(), x.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, kMaxListLongs),
        nullptr));
    const auto atoms = propertyLongs(reply.get());
    return std::ranges::find(atoms, atom) != atoms.end();
}

}  // namespace

std::optional<FrameExtents> requestFrameExtents(XConnection& x, xcb_window_t window, std::chrono::milliseconds wait) {
    const xcb_atom_t extents = x.atom("_NET_FRAME_EXTENTS");
    if (auto known = readExtents(x, window, extents)) return known;
    const xcb_atom_t request = x.atom("_NET_REQUEST_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || !supported(x, request)) return std::nullopt;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x.get());
    // The answer is a property the window manager sets; it comes within a round trip or two.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto answered = readExtents(x, window, extents)) return answered;
        std::this_thread::sleep_for(kPollStep);
    }
    return std::nullopt;
}

}  // namespace orvanta::platform::x11
