#include "platform/x11/X11VirtualDisplay.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/PrivateFile.h"
#include "platform/x11/X11Randr.h"
#include "platform/x11/X11WindowPlacement.h"

namespace orvanta::platform::x11 {
namespace {

using namespace randr;

// The smallest display worth offering a device.
constexpr std::int64_t kMinRoomWidth = 640;
constexpr std::int64_t kMinRoomHeight = 480;

// The display everything else is placed against: the primary monitor, else the first one; never ours.
std::optional<Monitor> mainMonitor(XConnection& x) {
    std::optional<Monitor> first;
    for (auto& m : monitors(x, true)) {
        if (carriesVirtualDisplayMark(m.name)) continue;
        if (m.primary) return m;
        if (!first) first = m;
    }
    return first;
}

// Both ways place the display right of the main one, so the screen must be able to grow there.
std::expected<void, std::string> roomBesideMain(XConnection& x) {
    const auto main = mainMonitor(x);
    Reply<xcb_randr_get_screen_size_range_reply_t> range(
        xcb_randr_get_screen_size_range_reply(x.get(), xcb_randr_get_screen_size_range(x.get(), x.root()), nullptr));
    if (!main || !range) return std::unexpected("cannot read the screen size range");
    const std::int64_t right = main->bounds.x + main->bounds.width;
    if (range->max_width < right + kMinRoomWidth || range->max_height < main->bounds.y + kMinRoomHeight) {
        return std::unexpected("the screen cannot grow beyond " + std::to_string(range->max_width) + "x" +
                               std::to_string(range->max_height));
    }
    return {};
}

std::expected<xcb_randr_mode_t, std::string> createMode(XConnection& x, const DisplayMode& size,
                                                        const std::string& name) {
    xcb_randr_mode_info_t info =
        cvtReducedBlanking(static_cast<std::uint16_t>(size.width), static_cast<std::uint16_t>(size.height), 60);
    info.name_len = static_cast<std::uint16_t>(name.size());
    Reply<xcb_randr_create_mode_reply_t> reply(xcb_randr_create_mode_reply(
        x.get(), xcb_randr_create_mode(x.get(), x.root(), info, static_cast<std::uint32_t>(name.size()), name.data()),
        nullptr));
    if (!reply) return std::unexpected("creating mode " + name + " failed");
    return reply->mode;
}

bool hasEdid(XConnection& x, xcb_randr_output_t output) {
    Reply<xcb_randr_list_output_properties_reply_t> reply(
        xcb_randr_list_output_properties_reply(x.get(), xcb_randr_list_output_properties(x.get(), output), nullptr));
    if (!reply) return false;
    const xcb_atom_t edid = x.atom("EDID");
    const auto* atoms = xcb_randr_list_output_properties_atoms(reply.get());
    return std::find(atoms, atoms + xcb_randr_list_output_properties_atoms_length(reply.get()), edid) !=
           atoms + xcb_randr_list_output_properties_atoms_length(reply.get());
}

struct SpareOutput {
    xcb_randr_output_t output;
    xcb_randr_crtc_t crtc;
};

// An output that drives nothing, with a CRTC it can use that drives nothing either.
std::optional<SpareOutput> findSpareOutput(XConnection& x, const xcb_randr_get_screen_resources_current_reply_t* res) {
    std::vector<xcb_randr_crtc_t> freeCrtcs;
    for (auto crtc : crtcsOf(res)) {
        const auto info = crtcInfo(x, crtc, res->config_timestamp);
        if (info && info->mode == 0 && xcb_randr_get_crtc_info_outputs_length(info.get()) == 0)
            freeCrtcs.push_back(crtc);
    }
    for (auto output : outputsOf(res)) {
        const auto info = outputInfo(x, output, res->config_timestamp);
        if (!info || info->crtc != 0) continue;
        const auto* possible = xcb_randr_get_output_info_crtcs(info.get());
        for (int i = 0; i < xcb_randr_get_output_info_crtcs_length(info.get()); ++i) {
            if (std::find(freeCrtcs.begin(), freeCrtcs.end(), possible[i]) != freeCrtcs.end()) {
                return SpareOutput{output, possible[i]};
            }
        }
    }
    return std::nullopt;
}

// The one CRTC behind the main monitor, when the server drives no physical monitor at all.
std::optional<xcb_randr_crtc_t> spanCrtc(XConnection& x, const xcb_randr_get_screen_resources_current_reply_t* res) {
    for (auto output : outputsOf(res)) {
        if (hasEdid(x, output)) return std::nullopt;
    }
    const auto main = mainMonitor(x);
    if (!main || main->outputs.empty()) return std::nullopt;
    const auto info = outputInfo(x, main->outputs.front(), res->config_timestamp);
    if (!info || info->crtc == 0) return std::nullopt;
    const auto crtc = crtcInfo(x, info->crtc, res->config_timestamp);
    if (!crtc || crtc->rotation != XCB_RANDR_ROTATION_ROTATE_0) return std::nullopt;
    return info->crtc;
}

// After a crash the windows are where the crashed run's arrangement had them. Each goes with its
// display to that display's restored place; one on our display keeps its offset from the display's
// corner, clamped onto the main display; one outside every display goes to the main display's corner.
void relocateWindows(XConnection& x, const std::vector<Monitor>& before) {
    const auto after = monitors(x, true);
    const auto main = mainMonitor(x);
    if (!main) return;
    const auto& target = main->bounds;
    std::vector<Placement> placements;
    for (const auto& shown : shownWindows(x)) {
        const auto was =
            std::ranges::find_if(before, [&](const Monitor& m) { return holdsMiddle(m.bounds, shown.frame); });
        std::int32_t px = target.x, py = target.y;
        if (was != before.end() && carriesVirtualDisplayMark(was->name)) {
            const auto room = [](std::int64_t offset, std::int64_t space) {
                return space >= 0 ? std::min<std::int64_t>(std::max<std::int64_t>(0, offset), space) : 0;
            };
            px = static_cast<std::int32_t>(target.x +
                                           room(shown.frame.x - was->bounds.x, target.width - shown.frame.width));
            py = static_cast<std::int32_t>(target.y +
                                           room(shown.frame.y - was->bounds.y, target.height - shown.frame.height));
        } else if (was != before.end()) {
            const auto id = monitorDisplayID(x, was->atom);
            const auto now =
                std::ranges::find_if(after, [&](const Monitor& m) { return monitorDisplayID(x, m.atom) == id; });
            if (now == after.end()) continue;
            px = shown.frame.x + now->bounds.x - was->bounds.x;
            py = shown.frame.y + now->bounds.y - was->bounds.y;
        } else if (std::ranges::any_of(after, [&](const Monitor& m) { return holdsMiddle(m.bounds, shown.frame); })) {
            continue;
        }
        if (px != shown.frame.x || py != shown.frame.y) placements.push_back({shown, px, py});
    }
    placeWindows(x, std::move(placements));
}

}  // namespace

std::vector<std::uint32_t> rootCardinals(XConnection& x, xcb_window_t window, std::string_view name, xcb_atom_t type,
                                         std::uint32_t longs) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, x.atom(name), type, 0, longs), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

std::vector<ArrangedDisplay> activeMonitors(XConnection& x) {
    std::vector<ArrangedDisplay> result;
    for (const auto& m : monitors(x, true)) {
        result.push_back({monitorDisplayID(x, m.atom), m.bounds.toRect(), carriesVirtualDisplayMark(m.name)});
    }
    return result;
}

std::uint32_t monitorDisplayID(XConnection& x, xcb_atom_t name) {
    const std::string text = atomName(x, name);
    if (!text.ends_with(kSpannedMainSuffix)) return name;
    return x.atom(text.substr(0, text.size() - kSpannedMainSuffix.size()));
}

xcb_randr_mode_info_t cvtReducedBlanking(std::uint16_t width, std::uint16_t height, int refreshHz) {
    constexpr double kMinVerticalBlankMicros = 460.0;
    constexpr int kFrontPorch = 3, kMinBackPorch = 6;
    const int w = width, h = height;
    const int vsync = w * 3 == h * 4                        ? 4
                      : w * 9 == h * 16                     ? 5
                      : w * 10 == h * 16                    ? 6
                      : (w * 4 == h * 5 || w * 9 == h * 15) ? 7
                                                            : 10;
    const double linePeriod = (1e6 / refreshHz - kMinVerticalBlankMicros) / h;
    const int blankLines = std::max(static_cast<int>(std::ceil(kMinVerticalBlankMicros / linePeriod)),
                                    kFrontPorch + vsync + kMinBackPorch);
    const int htotal = w + 160;
    const int vtotal = h + blankLines;
    const double clockMHz = std::floor(static_cast<double>(refreshHz) * htotal * vtotal / 1e6 / 0.25) * 0.25;
    xcb_randr_mode_info_t info{};
    info.width = width;
    info.height = height;
    info.dot_clock = static_cast<std::uint32_t>(std::lround(clockMHz * 1e6));
    info.hsync_start = static_cast<std::uint16_t>(w + 48);
    info.hsync_end = static_cast<std::uint16_t>(w + 80);
    info.htotal = static_cast<std::uint16_t>(htotal);
    info.vsync_start = static_cast<std::uint16_t>(h + kFrontPorch);
    info.vsync_end = static_cast<std::uint16_t>(h + kFrontPorch + vsync);
    info.vtotal = static_cast<std::uint16_t>(vtotal);
    info.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE | XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE;
    return info;
}

std::filesystem::path X11VirtualDisplayFactory::defaultStateFile(const std::string& display) {
    const char* env = std::getenv("DISPLAY");
    std::string name = display.empty() && env ? env : display;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)) && ch != '.'; },
        '_');
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // Never a shared folder such as /tmp: anyone could put an arrangement there for us to apply.
    if (!(state && *state) && !(home && *home)) return {};
    const std::filesystem::path base =
        state && *state ? std::filesystem::path(state) : std::filesystem::path(home) / ".local/state";
    return base / "orvanta" / ("randr-arrangement-" + name + ".json");
}

std::expected<std::unique_ptr<X11VirtualDisplayFactory>, std::string> X11VirtualDisplayFactory::open(
    const std::string& display, std::filesystem::path stateFile) {
    auto x = XConnection::open(display);
    if (!x) return std::unexpected(x.error());
    if (stateFile.empty()) stateFile = defaultStateFile(display);
    return std::unique_ptr<X11VirtualDisplayFactory>(new X11VirtualDisplayFactory(std::move(*x), std::move(stateFile)));
}

X11VirtualDisplayFactory::X11VirtualDisplayFactory(std::unique_ptr<XConnection> x, std::filesystem::path stateFile)
    : x_(std::move(x)), stateFile_(std::move(stateFile)) {}

X11VirtualDisplayFactory::~X11VirtualDisplayFactory() {
    if (displayID_ != 0) release(displayID_);
}

VirtualDisplayStrategy X11VirtualDisplayFactory::strategy() {
    if (strategy_) return *strategy_;
    strategy_ = VirtualDisplayStrategy::none;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(x_->get(), xcb_randr_query_version(x_->get(), 1, 5), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
        unavailable_ = "RandR 1.5 is missing";
        return *strategy_;
    }
    const auto res = resources(*x_);
    if (!res) {
        unavailable_ = "cannot read the RandR resources";
        return *strategy_;
    }
    const auto how = findSpareOutput(*x_, res.get()) ? VirtualDisplayStrategy::spareOutput
                     : spanCrtc(*x_, res.get())      ? VirtualDisplayStrategy::span
                                                     : VirtualDisplayStrategy::none;
    if (how == VirtualDisplayStrategy::none) {
        unavailable_ = "no spare output and not a headless server";
    } else if (auto room = roomBesideMain(*x_); !room) {
        unavailable_ = room.error();
    } else {
        strategy_ = how;
    }
    return *strategy_;
}

bool X11VirtualDisplayFactory::isAvailable() { return strategy() != VirtualDisplayStrategy::none; }

std::string X11VirtualDisplayFactory::unavailableReason() { return isAvailable() ? std::string() : unavailable_; }

std::expected<std::uint32_t, std::string> X11VirtualDisplayFactory::create(const VirtualDisplayRequest& request) {
    if (displayID_ != 0) return std::unexpected("a virtual display already exists");
    if (request.modes.empty()) return std::unexpected("no mode asked for");
    const DisplayMode size = request.modes.front();
    if (size.width < 1 || size.height < 1 || size.width > kMaxSide / 2 || size.height > kMaxSide / 2) {
        return std::unexpected("mode " + std::to_string(size.width) + "x" + std::to_string(size.height) + " refused");
    }
    const auto how = strategy();
    if (how == VirtualDisplayStrategy::none) return std::unexpected(unavailable_);
    // After a restore that did not take, the arrangement from before stays the one to go back to.
    auto saved = unrestored_ ? std::expected<RandrArrangement, std::string>(*unrestored_) : readArrangement(*x_);
    if (!saved) return std::unexpected(saved.error());
    // Written before the grab: flushing a file to disk must not freeze the whole desktop.
    if (auto written = saveArrangement(stateFile_, *saved); !written) return std::unexpected(written.error());
    {
        ServerGrab grab(*x_);
        if (auto built = build(how, size); !built) {
            putBack(*saved);
            return std::unexpected(built.error());
        }
        saved_ = std::move(*saved);
    }
    displayID_ = x_->atom(kVirtualDisplayMark);
    return displayID_;
}

std::expected<void, std::string> X11VirtualDisplayFactory::build(VirtualDisplayStrategy how, const DisplayMode& size) {
    const auto res = resources(*x_);
    const auto main = mainMonitor(*x_);
    if (!res || !main) return std::unexpected("no main display");
    const auto ts = res->config_timestamp;
    const std::int32_t left = main->bounds.x + static_cast<std::int32_t>(main->bounds.width);
    const std::int32_t top = main->bounds.y;
    const XRect ours{left, top, size.width, size.height};
    const auto mm = [&](std::int64_t px) { return millimetres(static_cast<std::uint32_t>(px), 0, 0); };

    if (how == VirtualDisplayStrategy::spareOutput) {
        const auto spare = findSpareOutput(*x_, res.get());
        if (!spare) return std::unexpected("the spare output is gone");
        const std::string name =
            std::string(kVirtualDisplayMark) + "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
        const auto mode = createMode(*x_, size, name);
        if (!mode) return std::unexpected(mode.error());
        if (auto r = check(*x_, xcb_randr_add_output_mode_checked(x_->get(), spare->output, *mode), "adding the mode");
            !r)
            return r;
        if (auto r = growScreen(*x_, static_cast<std::uint32_t>(left + size.width),
                                static_cast<std::uint32_t>(top + size.height));
            !r)
            return r;
        if (auto r = setCrtc(*x_, spare->crtc, ts, left, top, *mode, XCB_RANDR_ROTATION_ROTATE_0, {spare->output}); !r)
            return r;
        return setMonitor(*x_, std::string(kVirtualDisplayMark), false, ours, mm(size.width), mm(size.height),
                          {spare->output});
    }

    // Span: the main CRTC's mode grows over both areas; two monitors split it again.
    const auto crtc = spanCrtc(*x_, res.get());
    if (!crtc) return std::unexpected("the main display cannot be spanned");
    const auto current = crtcInfo(*x_, *crtc, ts);
    if (!current) return std::unexpected("cannot read the main CRTC");
    const DisplayMode spanned{current->width + size.width, std::max<std::int64_t>(current->height, size.height)};
    if (spanned.width > kMaxSide || spanned.height > kMaxSide) return std::unexpected("the span would be too large");
    const std::string name = std::string(kVirtualDisplayMark) + "-span-" + std::to_string(spanned.width) + "x" +
                             std::to_string(spanned.height);
    const auto mode = createMode(*x_, spanned, name);
    if (!mode) return std::unexpected(mode.error());
    const auto outputs = crtcOutputs(current.get());
    for (auto output : outputs) {
        if (auto r = check(*x_, xcb_randr_add_output_mode_checked(x_->get(), output, *mode), "adding the mode"); !r)
            return r;
    }
    // The main monitor keeps its place and size; ours starts where the old mode ended.
    const XRect mainArea{current->x, current->y, current->width, current->height};
    const XRect spanArea{current->x + current->width, current->y, size.width, size.height};
    if (auto r = growScreen(*x_, static_cast<std::uint32_t>(current->x + spanned.width),
                            static_cast<std::uint32_t>(current->y + spanned.height));
        !r)
        return r;
    if (auto r = setCrtc(*x_, *crtc, ts, current->x, current->y, *mode, current->rotation, outputs); !r) return r;
    // A user-defined monitor may not take the name of an output's automatic one.
    const std::string mainName = main->automatic ? main->name + std::string(kSpannedMainSuffix) : main->name;
    if (auto r = setMonitor(*x_, mainName, main->primary, mainArea, main->mmWidth, main->mmHeight, main->outputs); !r)
        return r;
    return setMonitor(*x_, std::string(kVirtualDisplayMark), false, spanArea, mm(size.width), mm(size.height), {});
}

std::optional<XRect> X11VirtualDisplayFactory::madeBounds(std::uint32_t id) {
    if (id == 0 || id != displayID_) return std::nullopt;
    for (const auto& m : monitors(*x_, true)) {
        if (m.atom == id) return m.bounds;
    }
    return std::nullopt;
}

std::optional<base::Rect> X11VirtualDisplayFactory::bounds(std::uint32_t id) {
    const auto b = madeBounds(id);
    return b ? std::optional(b->toRect()) : std::nullopt;
}

std::optional<DisplayMode> X11VirtualDisplayFactory::currentMode(std::uint32_t id) {
    const auto b = madeBounds(id);
    if (!b) return std::nullopt;
    return DisplayMode{b->width, b->height};
}

// A display made here has the one mode it was made with.
std::vector<DisplayMode> X11VirtualDisplayFactory::modes(std::uint32_t id) {
    const auto mode = currentMode(id);
    return mode ? std::vector<DisplayMode>{*mode} : std::vector<DisplayMode>{};
}

int X11VirtualDisplayFactory::setMode(std::uint32_t id, const DisplayMode& mode) {
    return currentMode(id) == mode ? 0 : kBadMatch;
}

std::optional<base::Rect> X11VirtualDisplayFactory::mainBounds() {
    const auto main = mainMonitor(*x_);
    return main ? std::optional(main->bounds.toRect()) : std::nullopt;
}

// The display is made right of the main display; it stays where it was made.
int X11VirtualDisplayFactory::place(std::uint32_t id, std::int32_t px, std::int32_t py) {
    const auto b = madeBounds(id);
    return b && b->x == px && b->y == py ? 0 : kBadMatch;
}

void X11VirtualDisplayFactory::release(std::uint32_t id) {
    if (id == 0 || id != displayID_ || !saved_) return;
    // A user's change made meanwhile is undone with ours; the saved state is what they had before.
    putBack(*saved_);
    saved_.reset();
    displayID_ = 0;
}

// The saved file goes only once the server shows the arrangement again; until then a later
// creation and the next start go back to it.
std::expected<void, std::string> X11VirtualDisplayFactory::putBack(const RandrArrangement& saved) {
    auto restored = restoreArrangement(*x_, saved);
    if (restored && readArrangement(*x_) != saved) restored = std::unexpected("the arrangement did not come back");
    if (!restored) {
        unrestored_ = saved;
        return restored;
    }
    unrestored_.reset();
    std::error_code ec;
    std::filesystem::remove(stateFile_, ec);
    return {};
}

std::expected<CrashRecovery, std::string> X11VirtualDisplayFactory::recoverAfterCrash() {
    std::error_code ec;
    if (!stateFile_.empty()) base::removeStalePrivateTemporaries(stateFile_.parent_path());
    std::ifstream in(stateFile_);
    if (!in) return CrashRecovery::nothing;
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    const auto saved = RandrArrangement::fromJson(text.str());
    if (!saved) {
        std::filesystem::remove(stateFile_, ec);
        return std::unexpected(saved.error());
    }
    // A new server (the old one ended with the crash) has its own arrangement; the saved one
    // would be applied to CRTCs and modes that mean something else there.
    if (!carriesOurMarks(*x_)) {
        std::filesystem::remove(stateFile_, ec);
        return CrashRecovery::dropped;
    }
    const auto before = monitors(*x_, true);
    auto restored = putBack(*saved);
    relocateWindows(*x_, before);
    if (!restored) return std::unexpected(restored.error());
    return CrashRecovery::restored;
}

}  // namespace orvanta::platform::x11
