#include "platform/x11/X11WindowPlacement.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/x11/X11VirtualDisplay.h"

namespace orvanta::platform::x11 {
namespace {

// Puts the window's outer frame at (x, y): a managed window through its window manager, which
// would otherwise put it back where it thinks it is.
void placeWindow(XConnection& x, const ShownWindow& shown, std::int32_t px, std::int32_t py) {
    if (!shown.managed) {
        const std::uint32_t position[] = {static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)};
        xcb_configure_window(x.get(), shown.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        return;
    }
    constexpr std::uint32_t kGravityNorthWest = 1, kPositionGiven = (1u << 8) | (1u << 9), kSourcePager = 2u << 12;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = shown.window;
    event.type = x.atom("_NET_MOVERESIZE_WINDOW");
    event.data.data32[0] = kGravityNorthWest | kPositionGiven | kSourcePager;
    event.data.data32[1] = static_cast<std::uint32_t>(px);
    event.data.data32[2] = static_cast<std::uint32_t>(py);
    xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// Once it returns, the server has read every request sent before.
void roundTrip(XConnection& x) {
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

void discardEvents(XConnection& x) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x.get())}) {
    }
}

// Those placements whose window still shows elsewhere; a window that is gone is done with.
std::vector<Placement> unplaced(XConnection& x, const std::vector<Placement>& placements) {
    const auto shown = shownWindows(x);
    std::vector<Placement> left;
    for (const auto& p : placements) {
        const auto now = std::ranges::find_if(shown, [&](const ShownWindow& s) { return s.window == p.shown.window; });
        if (now != shown.end() && (now->frame.x != p.x || now->frame.y != p.y)) left.push_back(p);
    }
    return left;
}

// Waits, on the server's events and no longer than `limit`, until every window shows where it
// was put; returns those that do not.
std::vector<Placement> awaitPlaced(XConnection& x, std::vector<Placement> placements, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (placements = unplaced(x, placements); !placements.empty(); placements = unplaced(x, placements)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd descriptor{xcb_get_file_descriptor(x.get()), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(left.count()));
        discardEvents(x);
        if (x.hasError()) break;
    }
    return placements;
}

}  // namespace

std::vector<ShownWindow> shownWindows(XConnection& x) {
    constexpr std::uint32_t kMaxClients = 4096;
    std::vector<ShownWindow> result;
    const auto clients = rootCardinals(x, x.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, kMaxClients);
    for (const auto client : clients) {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), client), nullptr));
        Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
            x.get(), xcb_translate_coordinates(x.get(), client, x.root(), 0, 0), nullptr));
        if (!g || !at) continue;
        auto extents = rootCardinals(x, client, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 4);
        extents.resize(4, 0);  // left, right, top, bottom
        result.push_back(
            {client,
             true,
             {at->dst_x - static_cast<std::int32_t>(extents[0]), at->dst_y - static_cast<std::int32_t>(extents[2]),
              g->width + extents[0] + extents[1], g->height + extents[2] + extents[3]}});
    }
    if (!clients.empty()) return result;
    // No window manager: the root's mapped children that are not menus or covers.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    if (!tree) return result;
    const auto* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), children[i]), nullptr));
        Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), children[i]), nullptr));
        if (!attributes || !g || attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        result.push_back({children[i], false, {g->x, g->y, g->width, g->height}});
    }
    return result;
}

// Moves the windows and sees them there before returning. The server must have read the requests
// (one ending its connection right after sending may have the rest dropped unread), and a window
// manager applies a move when it gets to it, possibly placing the window again as it takes in a
// changed screen: a move not seen within the wait is asked for once more. Bounded, so a window
// manager that ignores the requests costs at most two waits.
void placeWindows(XConnection& x, std::vector<Placement> placements) {
    constexpr auto kWait = std::chrono::milliseconds(1000);
    if (placements.empty()) return;
    // The frames are the root's children: their moves wake the wait.
    const std::uint32_t watch = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, &watch);
    for (int attempt = 0; attempt < 2 && !placements.empty(); ++attempt) {
        for (const auto& p : placements) placeWindow(x, p.shown, p.x, p.y);
        roundTrip(x);
        placements = awaitPlaced(x, std::move(placements), kWait);
    }
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, &none);
    roundTrip(x);
    discardEvents(x);
}

bool holdsMiddle(const XRect& area, const XRect& frame) {
    const double mx = frame.x + frame.width / 2.0, my = frame.y + frame.height / 2.0;
    return mx >= area.x && mx < area.x + area.width && my >= area.y && my < area.y + area.height;
}

std::vector<CarriedWindow> windowsToCarry(XConnection& x,
                                          const std::vector<std::pair<XRect, DisplayPlacement>>& moves) {
    std::vector<CarriedWindow> carried;
    for (const auto& shown : shownWindows(x)) {
        const auto move = std::ranges::find_if(moves, [&](const auto& m) { return holdsMiddle(m.first, shown.frame); });
        if (move == moves.end()) continue;
        const std::int32_t dx = move->second.x - move->first.x, dy = move->second.y - move->first.y;
        if (dx != 0 || dy != 0) carried.push_back({shown, dx, dy});
    }
    return carried;
}

}  // namespace orvanta::platform::x11
