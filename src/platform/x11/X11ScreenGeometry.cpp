#include "platform/x11/X11ScreenGeometry.h"

#include <xcb/randr.h>

#include <string_view>

namespace orvanta::platform::x11 {

namespace {

bool outputCarriesMark(XConnection& x, xcb_randr_output_t output) {
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        x.get(), xcb_randr_get_output_info(x.get(), output, XCB_CURRENT_TIME), nullptr));
    if (!info) return false;
    const std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
    return carriesVirtualDisplayMark(name);
}

}  // namespace

std::vector<ScreenMonitor> screenMonitors(XConnection& x, bool withMarks) {
    std::vector<ScreenMonitor> found;
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr));
    if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* info = it.data;
            ScreenMonitor monitor{info->name,
                                  {static_cast<double>(info->x), static_cast<double>(info->y),
                                   static_cast<double>(info->width), static_cast<double>(info->height)},
                                  info->primary != 0,
                                  withMarks && carriesVirtualDisplayMark(atomName(x, info->name))};
            const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
            for (int i = 0; withMarks && i < xcb_randr_monitor_info_outputs_length(info) && !monitor.ownVirtual; ++i) {
                monitor.ownVirtual = outputCarriesMark(x, outputs[i]);
            }
            found.push_back(monitor);
        }
    }
    if (found.empty()) found.push_back({x.root(), rootArea(x), true, false});
    return found;
}

std::optional<base::Rect> windowArea(XConnection& x, xcb_window_t window) {
    auto geometryCookie = xcb_get_geometry(x.get(), window);
    auto translateCookie = xcb_translate_coordinates(x.get(), window, x.root(), 0, 0);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.get(), geometryCookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(x.get(), translateCookie, nullptr));
    if (!geometry || !origin) return std::nullopt;
    return base::Rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                      static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
}

base::Rect rootArea(const XConnection& x) {
    return {0, 0, static_cast<double>(x.screen()->width_in_pixels), static_cast<double>(x.screen()->height_in_pixels)};
}

}  // namespace orvanta::platform::x11
