// What the host is told of the video area: the surface's size once it has stood for the debounce,
// the window's content less the bar until then, and the last size seen while presented once the
// client side is hidden. Used on the main executor; its debounce is cancelled before it goes.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/Executor.h"
#include "client/session/ConnectionManager.h"
#include "client/viewer/SessionGates.h"
#include "client/viewer/ViewerHandoffs.h"

namespace orvanta::client {

class ViewportReporter {
public:
    static constexpr base::Micros kViewportDebounce{300'000};

    // `connection`, `debug` (the model's current debug hand-off) and `gates` outlive the reporter.
    ViewportReporter(base::Executor& main, ConnectionManager& connection, const std::shared_ptr<DebugHandoff>& debug,
                     std::function<std::optional<double>()> mainScreenScale, const SessionGates& gates);
    ~ViewportReporter() { debounce_.cancel(); }
    ViewportReporter(const ViewportReporter&) = delete;
    ViewportReporter& operator=(const ViewportReporter&) = delete;

    void setWindow(std::weak_ptr<const MeasuredView> window) { window_ = std::move(window); }
    // The connection's viewport provider.
    ViewportMetrics currentViewport();
    void surfaceGeometryChanged(const std::shared_ptr<const MeasuredView>& view, bool force);
    // The client side goes: the debounce is dropped and the surface's last size kept.
    void sideWillHide();

private:
    ViewportMetrics presentedViewport() const;
    ViewportMetrics fallbackViewport(double height) const;
    void surfaceSettled(const std::shared_ptr<const MeasuredView>& surface);

    base::Executor& main_;
    ConnectionManager& connection_;
    const std::shared_ptr<DebugHandoff>& debug_;
    const std::function<std::optional<double>()> mainScreenScale_;
    const SessionGates& gates_;
    std::weak_ptr<const MeasuredView> surface_;
    std::weak_ptr<const MeasuredView> window_;
    std::optional<ViewportMetrics> lastPresentedViewport_;
    bool forceNextViewport_ = false;
    base::TaskHandle debounce_;
    // The surface's size has stood for the debounce. Until then the window's estimate stands in for
    // it, so that a size seen while the session view is still being laid out (a connect changes the
    // status bar twice) is never reported to the host, where each new size restarts the pipeline.
    bool surfaceSettled_ = false;
};

}  // namespace orvanta::client
