#include "support/XvfbFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "support/ChildProcess.h"

namespace orvanta::testing {

namespace {

constexpr int kStartTimeoutMillis = 10'000;

std::string logPath(const std::string& what) {
    return (std::filesystem::temp_directory_path() / ("orvanta-" + what + "-" + std::to_string(::getpid()) + ".log"))
        .string();
}

// Reads the display number Xvfb writes to -displayfd once it accepts connections.
std::expected<std::string, std::string> readDisplayNumber(int fd) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMillis);
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::unexpected("Xvfb did not report a display within 10 s");
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return std::unexpected("Xvfb exited before reporting a display (see " + logPath("xvfb") + ")");
        number.append(buffer, static_cast<std::size_t>(n));
    }
    number.pop_back();
    return ":" + number;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

bool hasWindowManager(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool present = reply && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return present;
}

bool listsWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list, xcb_window_t window) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    bool found = false;
    if (reply) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        found = std::find(windows, windows + count, window) != windows + count;
    }
    std::free(reply);
    return found;
}

// Waits on the root window's property changes until `ready` holds or `limit` passes.
template <class Ready>
bool awaitRoot(xcb_connection_t* c, Ready ready,
               std::chrono::milliseconds limit = std::chrono::milliseconds(kStartTimeoutMillis)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline || xcb_connection_has_error(c)) return false;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, 100);
        while (auto* event = xcb_poll_for_event(c)) std::free(event);
    }
    return true;
}

// Waits until a window manager announces itself and then manages a window: openbox sets its
// check property before it takes over map requests, so a window mapped in between stays unmanaged
// until it is mapped again.
std::expected<void, std::string> awaitWindowManager(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::unexpected("cannot connect to " + display);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t clients = internAtom(c, "_NET_CLIENT_LIST");
    bool ready = awaitRoot(c, [&] { return hasWindowManager(c, root, check); });
    if (ready) {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        static constexpr char kClass[] = "orvanta-probe\0orvanta-probe";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass - 1,
                            kClass);
        ready = false;
        for (int attempt = 0; attempt < kStartTimeoutMillis / 500 && !ready; ++attempt) {
            xcb_unmap_window(c, probe);
            xcb_map_window(c, probe);
            xcb_flush(c);
            ready = awaitRoot(
                c, [&] { return listsWindow(c, root, clients, probe); }, std::chrono::milliseconds(500));
        }
        // The next client gets this one's ids: openbox must be done with the probe first, or it
        // takes that client's first window for the probe and frames it at the probe's size.
        xcb_destroy_window(c, probe);
        xcb_flush(c);
        ready = ready && awaitRoot(c, [&] { return !listsWindow(c, root, clients, probe); });
    }
    xcb_disconnect(c);
    if (!ready) return std::unexpected("openbox did not take the display within 10 s (see " + logPath("openbox") + ")");
    return {};
}

bool ownsSelection(xcb_connection_t* c, xcb_atom_t selection) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

}  // namespace

std::expected<std::unique_ptr<XvfbServer>, std::string> XvfbServer::start(const XvfbOptions& options) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    ChildSpec xvfb;
    xvfb.argv = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    for (const auto& extension : options.disabledExtensions)
        xvfb.argv.insert(xvfb.argv.end(), {"-extension", extension});
    xvfb.logPath = logPath("xvfb");
    xvfb.passFd = fds[1];
    auto pid = startChild(xvfb);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return std::unexpected(pid.error());
    }
    auto display = readDisplayNumber(fds[0]);
    ::close(fds[0]);
    if (!display) {
        stopChild(*pid);
        return std::unexpected(display.error());
    }
    std::unique_ptr<XvfbServer> server(new XvfbServer(*display, *pid));
    if (options.windowManager) {
        if (auto wm = server->startWindowManager(); !wm) return std::unexpected(wm.error());
    }
    return server;
}

std::expected<void, std::string> XvfbServer::startWindowManager() {
    if (windowManager_ > 0) return {};
    return startOpenbox(display_, windowManager_);
}

std::expected<void, std::string> startOpenbox(const std::string& display, pid_t& pid) {
    auto started = startChild({.argv = {"openbox", "--sm-disable"},
                               .extraEnvironment = {"DISPLAY=" + display},
                               .logPath = logPath("openbox")});
    if (!started) return std::unexpected(started.error());
    pid = *started;
    return awaitWindowManager(display);
}

std::expected<void, std::string> XvfbServer::startCompositingManager() {
    if (compositingManager_ > 0) return {};
    auto pid =
        startChild({.argv = {"xcompmgr"}, .extraEnvironment = {"DISPLAY=" + display_}, .logPath = logPath("xcompmgr")});
    if (!pid) return std::unexpected(pid.error());
    compositingManager_ = *pid;
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const bool ready =
        !xcb_connection_has_error(c) && awaitRoot(c, [&] { return ownsSelection(c, internAtom(c, "_NET_WM_CM_S0")); });
    xcb_disconnect(c);
    if (!ready)
        return std::unexpected("xcompmgr did not take the display within 10 s (see " + logPath("xcompmgr") + ")");
    return {};
}

namespace {

// A mode of this size: Xvfb drives no monitor, so any timing that fits the size will do.
xcb_randr_mode_info_t plainMode(std::uint16_t width, std::uint16_t height, std::uint16_t nameLength) {
    xcb_randr_mode_info_t mode{};
    mode.width = width;
    mode.height = height;
    mode.hsync_start = width + 48;
    mode.hsync_end = width + 80;
    mode.htotal = width + 160;
    mode.vsync_start = height + 3;
    mode.vsync_end = height + 8;
    mode.vtotal = height + 20;
    mode.dot_clock = std::uint32_t(mode.htotal) * mode.vtotal * 60;
    mode.name_len = nameLength;
    return mode;
}

// The screen's mode of this size, made and offered to the output when it has none.
std::optional<xcb_randr_mode_t> modeOfSize(xcb_connection_t* c, xcb_window_t root,
                                           const xcb_randr_get_screen_resources_current_reply_t& resources,
                                           xcb_randr_output_t output, std::uint16_t width, std::uint16_t height) {
    const auto* modes = xcb_randr_get_screen_resources_current_modes(&resources);
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(&resources); ++i) {
        if (modes[i].width == width && modes[i].height == height) {
            xcb_randr_add_output_mode(c, output, modes[i].id);
            return modes[i].id;
        }
    }
    const std::string name = "test-" + std::to_string(width) + "x" + std::to_string(height);
    auto* made =
        xcb_randr_create_mode_reply(c,
                                    xcb_randr_create_mode(c, root, plainMode(width, height, std::uint16_t(name.size())),
                                                          std::uint32_t(name.size()), name.data()),
                                    nullptr);
    if (!made) return std::nullopt;
    const xcb_randr_mode_t mode = made->mode;
    std::free(made);
    xcb_randr_add_output_mode(c, output, mode);
    return mode;
}

bool offersWorkArea(xcb_connection_t* c, xcb_window_t root, xcb_atom_t workArea, int width, int height) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, workArea, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    bool offered = false;
    if (reply && xcb_get_property_value_length(reply) >= 16) {
        const auto* area = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        offered = int(area[2]) == width && int(area[3]) == height;
    }
    std::free(reply);
    return offered;
}

std::expected<void, std::string> fitScreenOn(xcb_connection_t* c, int width, int height, bool windowManager) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    auto* resources =
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr);
    if (!resources || xcb_randr_get_screen_resources_current_crtcs_length(resources) < 1 ||
        xcb_randr_get_screen_resources_current_outputs_length(resources) < 1) {
        std::free(resources);
        return std::unexpected(std::string("the X server offers no RandR output to fit"));
    }
    const auto crtc = xcb_randr_get_screen_resources_current_crtcs(resources)[0];
    auto output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
    const auto w = std::uint16_t(width), h = std::uint16_t(height);
    const auto mode = modeOfSize(c, root, *resources, output, w, h);
    const auto timestamp = resources->config_timestamp;
    std::free(resources);
    if (!mode)
        return std::unexpected("cannot make a " + std::to_string(width) + "x" + std::to_string(height) + " mode");
    // The screen holds the CRTC at every step: it grows before the CRTC does and shrinks after.
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr);
    const auto roomy = [&](int a, int b) { return std::uint16_t(std::max(a, b)); };
    const std::uint16_t spanW = geometry ? roomy(geometry->width, width) : w;
    const std::uint16_t spanH = geometry ? roomy(geometry->height, height) : h;
    std::free(geometry);
    const auto setSize = [&](std::uint16_t sw, std::uint16_t sh) {
        auto* error =
            xcb_request_check(c, xcb_randr_set_screen_size_checked(c, root, sw, sh, sw * 254 / 960, sh * 254 / 960));
        const bool done = !error;
        std::free(error);
        return done;
    };
    if (!setSize(spanW, spanH)) return std::unexpected(std::string("cannot widen the screen"));
    auto* set =
        xcb_randr_set_crtc_config_reply(c,
                                        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, timestamp, 0, 0, *mode,
                                                                  XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
                                        nullptr);
    const bool configured = set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    std::free(set);
    if (!configured || !setSize(w, h))
        return std::unexpected("cannot fit the screen to " + std::to_string(width) + "x" + std::to_string(height));
    const xcb_atom_t workArea = internAtom(c, "_NET_WORKAREA");
    if (windowManager && !awaitRoot(c, [&] { return offersWorkArea(c, root, workArea, width, height); }))
        return std::unexpected(std::string("the window manager did not take the new screen size within 10 s"));
    return {};
}

}  // namespace

std::expected<void, std::string> XvfbServer::fitScreen(int width, int height) {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    std::expected<void, std::string> fitted = std::unexpected("cannot connect to " + display_);
    if (!xcb_connection_has_error(c)) fitted = fitScreenOn(c, width, height, windowManager_ > 0);
    xcb_disconnect(c);
    return fitted;
}

void XvfbServer::kill() {
    stopChild(compositingManager_);
    stopChild(windowManager_);
    stopChild(xvfb_);
    compositingManager_ = windowManager_ = xvfb_ = -1;
}

XvfbServer::~XvfbServer() { kill(); }

std::expected<std::string, std::string> sharedXvfb(const XvfbOptions& options) {
    static std::unique_ptr<XvfbServer> shared;
    static std::pair<int, int> size;
    if (!shared) {
        // Started at the largest size any test asks for, since RandR cannot grow it later.
        const XvfbOptions defaults;
        XvfbOptions largest = options;
        largest.width = std::max(options.width, defaults.width);
        largest.height = std::max(options.height, defaults.height);
        auto started = XvfbServer::start(largest);
        if (!started) return std::unexpected(started.error());
        shared = std::move(*started);
        size = {largest.width, largest.height};
        ::setenv("DISPLAY", shared->display().c_str(), 1);
    } else if (options.windowManager) {
        if (auto wm = shared->startWindowManager(); !wm) return std::unexpected(wm.error());
    }
    if (size != std::pair(options.width, options.height)) {
        if (auto fitted = shared->fitScreen(options.width, options.height); !fitted)
            return std::unexpected(fitted.error());
        size = {options.width, options.height};
    }
    return shared->display();
}

}  // namespace orvanta::testing
