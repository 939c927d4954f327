#include "client/session/SessionRequests.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Base64.h"

namespace orvanta::client {
namespace {

constexpr ViewportMetrics kDefaultViewport{{0, 0, 1280, 800}, 2.0};

// Half away from zero, at least 1; view sizes are finite but may be absurdly large.
std::int64_t pixels(double points, double scale) {
    double value = std::round(points * scale);
    if (!(value >= 1)) return 1;
    return value >= 1e15 ? static_cast<std::int64_t>(1e15) : static_cast<std::int64_t>(value);
}

}  // namespace

SessionRequests::SessionRequests(base::Executor& main, SessionLink& link, DisplaySettings settings)
    : viewportProvider([] { return kDefaultViewport; }), main_(main), link_(link), settings_(settings) {}

SessionRequests::~SessionRequests() { windowListTimeout_.cancel(); }

ViewportMetrics SessionRequests::viewport() const { return viewportProvider ? viewportProvider() : kDefaultViewport; }

protocol::Viewport SessionRequests::pixelViewport() const {
    auto metrics = viewport();
    return {pixels(metrics.bounds.width, metrics.scale), pixels(metrics.bounds.height, metrics.scale)};
}

protocol::Viewport SessionRequests::helloViewport() {
    lastViewportSent_ = pixelViewport();
    return *lastViewportSent_;
}

void SessionRequests::setDisplayAspectFit(bool active) {
    settings_.aspectFit = active;
    if (link_.stage().welcomed) sendDisplayAspectFit(active, false);
}

void SessionRequests::setDisplayAspectScale(DisplayAspectScale scale) {
    settings_.aspectScale = scale;
    if (link_.stage().welcomed) sendDisplayAspectFit(settings_.aspectFit, false);
}

void SessionRequests::sendDisplayAspectFit(bool active, bool force) {
    const auto stage = link_.stage();
    if (stage.viewOnly || !settings_.fitRequestsAllowed) return;
    auto size = pixelViewport();
    protocol::DisplayAspectFitRequest request{active, size.width, size.height, settings_.aspectScale.value()};
    if (!force && lastDisplayAspectFitSent_ == request) return;
    lastDisplayAspectFitSent_ = request;
    if (!stage.hostLocked) lastViewportSent_ = size;
    link_.sendControl(request);
}

void SessionRequests::viewportDidChange() {
    if (!link_.stage().welcomed) return;
    if (settings_.aspectFit) return sendDisplayAspectFit(true, false);
    sendViewportUpdate(false);
}

void SessionRequests::sendViewportUpdate(bool force) {
    if (!link_.stage().welcomed) return;
    auto metrics = viewport();
    if (!(metrics.bounds.width > 0) || !(metrics.bounds.height > 0)) return;
    auto size = pixelViewport();
    if (!force && lastViewportSent_ == size) return;
    lastViewportSent_ = size;
    link_.sendControl(protocol::ViewportUpdate{size.width, size.height});
}

// The host measures the fitted window against the pixel viewport it gets everywhere else; a size
// in points would fit the window at a fraction of the view on a high-density screen.
void SessionRequests::setWindowFit(bool on) {
    if (!link_.stage().welcomedOrController() || !settings_.fitRequestsAllowed) return;
    if (!on) return link_.sendControl(protocol::UnfitWindow{});
    auto size = pixelViewport();
    link_.sendControl(protocol::FitWindowRequest{size.width, size.height});
}

void SessionRequests::fitWindow(const protocol::WindowListEntry& entry) {
    if (!link_.stage().welcomedOrController() || !settings_.fitRequestsAllowed) return;
    auto size = pixelViewport();
    link_.sendControl(protocol::FitWindowTarget{entry.windowId, size.width, size.height});
}

void SessionRequests::requestWindowList() {
    if (!link_.stage().welcomedOrController()) return;
    beginWindowListRequest(kWindowListTimeout);
    publish(appList_, std::vector<protocol::AppListEntry>());
    link_.sendControl(protocol::WindowListRequest{});
    link_.sendControl(protocol::AppListRequest{});
}

// The task is cancelled before this goes, so it may hold it plainly.
void SessionRequests::beginWindowListRequest(base::Micros timeout) {
    windowListTimeout_.cancel();
    publish(windowList_, std::vector<protocol::WindowListEntry>());
    publish(windowListState_, WindowListState::loading);
    windowListTimeout_ = main_.asyncAfter(timeout, [this] { publish(windowListState_, WindowListState::failed); });
}

void SessionRequests::receiveWindowList(protocol::WindowList list) {
    windowListTimeout_.cancel();
    windowListTimeout_ = {};
    publish(windowList_, std::move(list.entries));
    if (list.appIcons) publish(windowAppIcons_, std::move(*list.appIcons));
    publish(windowListState_, WindowListState::loaded);
}

void SessionRequests::receiveWindowState(const protocol::WindowState& state) {
    publish(windowFitActive_, state.active);
    publish(windowAppName_, state.active ? state.appName : std::nullopt);
}

void SessionRequests::receiveAppList(const protocol::AppList& list) {
    publish(appListIcons_, list.appIcons.value_or(protocol::AppIcons{}));
    publish(appList_, list.entries);
}

bool SessionRequests::mayLaunch(const protocol::AppListEntry& entry) const {
    if (!link_.stage().welcomedOrController() || !settings_.fitRequestsAllowed || entry.running) return false;
    return std::ranges::find(appList_, entry) != appList_.end();
}

void SessionRequests::sendClipboardText(std::string text) {
    const auto stage = link_.stage();
    if (stage.viewOnly || !stage.welcomedOrController() || text.size() > protocol::ClipboardText::maxBytes) return;
    link_.sendControl(protocol::ClipboardText{std::move(text)});
}

void SessionRequests::sendClipboardImage(base::ByteView png) {
    const auto stage = link_.stage();
    if (stage.viewOnly || !stage.welcomedOrController()) return;
    if (png.empty() || png.size() > protocol::ClipboardImage::maxBytes) return;
    link_.sendControl(protocol::ClipboardImage{base::base64Encode(png)});
}

void SessionRequests::reset() {
    publish(windowFitActive_, false);
    publish(windowAppName_, std::optional<std::string>());
    windowListTimeout_.cancel();
    windowListTimeout_ = {};
    publish(windowListState_, WindowListState::loaded);
    publish(windowList_, std::vector<protocol::WindowListEntry>());
    publish(appList_, std::vector<protocol::AppListEntry>());
    publish(appListIcons_, protocol::AppIcons());
    publish(windowAppIcons_, protocol::AppIcons());
    lastDisplayAspectFitSent_.reset();
}

}  // namespace orvanta::client
