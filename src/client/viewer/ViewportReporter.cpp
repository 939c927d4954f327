#include "client/viewer/ViewportReporter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/NumberText.h"

namespace orvanta::client {
namespace {

constexpr double kDefaultScale = 2;
constexpr double kStatusBarHeight = 36;
constexpr double kMinWindowVideoHeight = 100;
constexpr double kDefaultWidth = 1280;
constexpr double kPresentedDefaultHeight = 684;
constexpr double kHiddenDefaultHeight = 732;

bool hasArea(const ViewportMetrics& metrics) { return metrics.bounds.width > 0 && metrics.bounds.height > 0; }

}  // namespace

ViewportReporter::ViewportReporter(base::Executor& main, ConnectionManager& connection,
                                   const std::shared_ptr<DebugHandoff>& debug,
                                   std::function<std::optional<double>()> mainScreenScale, const SessionGates& gates)
    : main_(main),
      connection_(connection),
      debug_(debug),
      mainScreenScale_(std::move(mainScreenScale)),
      gates_(gates) {}

ViewportMetrics ViewportReporter::fallbackViewport(double height) const {
    const auto scale = mainScreenScale_ ? mainScreenScale_() : std::nullopt;
    return {{0, 0, kDefaultWidth, height}, scale.value_or(kDefaultScale)};
}

ViewportMetrics ViewportReporter::presentedViewport() const {
    if (const auto surface = surface_.lock(); surface && surfaceSettled_) {
        if (auto metrics = surface->metrics()) return *metrics;
    }
    if (const auto window = window_.lock()) {
        if (const auto metrics = window->metrics()) {
            const double height = std::max(metrics->bounds.height - kStatusBarHeight, kMinWindowVideoHeight);
            return {{0, 0, metrics->bounds.width, height}, metrics->scale};
        }
    }
    return fallbackViewport(kPresentedDefaultHeight);
}

ViewportMetrics ViewportReporter::currentViewport() {
    if (gates_.sessionShown()) {
        lastPresentedViewport_ = presentedViewport();
        return *lastPresentedViewport_;
    }
    return lastPresentedViewport_.value_or(fallbackViewport(kHiddenDefaultHeight));
}

void ViewportReporter::surfaceGeometryChanged(const std::shared_ptr<const MeasuredView>& view, bool force) {
    if (!view || !gates_.sessionShown() || !gates_.takesInput()) return;
    const auto metrics = view->metrics();
    if (!metrics || !hasArea(*metrics)) return;
    forceNextViewport_ = forceNextViewport_ || force;
    surface_ = view;
    surfaceSettled_ = false;
    debounce_.cancel();
    debounce_ = main_.asyncAfter(kViewportDebounce, [this, target = surface_] {
        if (!gates_.sessionShown() || !gates_.takesInput()) return;
        const auto surface = surface_.lock();
        if (surface && surface == target.lock()) surfaceSettled(surface);
    });
}

void ViewportReporter::surfaceSettled(const std::shared_ptr<const MeasuredView>& surface) {
    surfaceSettled_ = true;
    if (debug_->isActive()) {
        if (const auto settled = surface->metrics()) {
            const double width = settled->bounds.width;
            const double height = settled->bounds.height;
            const double scale = settled->scale;
            debug_->log("viewport: settled " + std::to_string(std::llround(std::trunc(width))) + "x" +
                        std::to_string(std::llround(std::trunc(height))) + "pt x" + base::decimalText(scale) + " -> " +
                        std::to_string(std::llround(width * scale)) + "x" +
                        std::to_string(std::llround(height * scale)) + "px");
        }
    }
    connection_.requests().sendViewportUpdate(forceNextViewport_);
    forceNextViewport_ = false;
}

void ViewportReporter::sideWillHide() {
    debounce_.cancel();
    debounce_ = {};
    if (const auto surface = surface_.lock()) {
        if (const auto metrics = surface->metrics(); metrics && hasArea(*metrics)) lastPresentedViewport_ = *metrics;
    }
    surface_.reset();
}

}  // namespace orvanta::client
