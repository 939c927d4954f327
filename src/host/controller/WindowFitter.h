// Window fit and follow: one application window centred on the capture display, captured on its
// own and followed as its application opens, focuses and closes windows. It keeps the fit in force,
// the fit waiting to run and the follow history on the controller's queue; lookups, moves and the
// watcher run on the window side's task executor and hop back to the queue, where every late result
// is recognised by the fit and selection generations. The session, the displays, the pipeline and
// input mapping are reached through the interfaces it is connected to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Executor.h"
#include "host/controller/ControlRequests.h"
#include "host/controller/FitInterfaces.h"
#include "host/controller/HostComponents.h"
#include "host/controller/HostFitState.h"
#include "host/desktop/FitWindows.h"
#include "host/media/WindowCaptureGeometry.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

class WindowFitter final : public FitRequests,
                           public FitViewportControl,
                           public FittedWindowOrigins,
                           public CapturedFit {
public:
    static constexpr base::Micros kWatchInterval{500'000};
    static constexpr std::uint64_t kFocusFollowDelayMicros = 1'200'000;

    // `windows` may be missing: there is then no window to fit.
    WindowFitter(base::Executor& queue, const base::Clock& clock, std::shared_ptr<HostFitWindows> windows,
                 LogFunction log);
    WindowFitter(const WindowFitter&) = delete;
    WindowFitter& operator=(const WindowFitter&) = delete;

    // What the fit asks of the rest of the host, each outliving the fitter; set before the first request.
    void connect(FitHost& host, FitDisplayControl& displays, DisplayWorkAreas& areas, PipelineControl& pipeline);
    // Late hops back to the queue run only while `self` locks: the coordinator hands one that
    // keeps itself alive as well.
    void setLifetime(std::weak_ptr<WindowFitter> self) { self_ = std::move(self); }

    // The frontmost application's window; false when there is none or the viewport is absurd.
    bool fitFrontmost(const protocol::FitWindowRequest& request) override;
    // The window the device picked, looked up off the queue; `viewportOverride` replaces the
    // request's viewport.
    void fitTarget(const protocol::FitWindowTarget& request, std::optional<FitViewport> viewportOverride);
    void fitTarget(const protocol::FitWindowTarget& request) override { fitTarget(request, std::nullopt); }
    // The device's requests to end the fit, its window put back, and to hear no window is fitted.
    void unfit() override { clear(true, true); }
    void sendNoWindowState() override { sendState(false, std::nullopt); }
    void captureGaveUp() override {
        unfit();
        sendNoWindowState();
    }
    // Fits `target` as soon as the session, the pause and the displays let it.
    void requestFit(const WindowTarget& target, FitViewport viewport,
                    std::optional<platform::ShareableWindow> knownWindow,
                    std::optional<platform::Point> inheritedOriginal);
    // Runs the fit waiting for a virtual display, a resume or the end of a pause.
    void applyPending() override;
    // The session's viewport changed: false when no fit is in play.
    bool updateVideo(FitViewport viewport) override;
    void setViewport(FitViewport viewport) override;
    bool moveOnto(const base::Rect& display) override;
    // At a resume after a pause: a pending fit runs at `viewport`; false when none waits.
    bool requestPendingAt(FitViewport viewport);
    // Ends the fit in force or waiting, its window put back with `restore`, the pipeline restarted
    // with `restart`.
    void clear(bool restore, bool restart);
    // Detach: the fit is kept, its window put back and no longer captured.
    void suspend();
    // Resume: a pending fit runs at the new viewport, a suspended one is looked up again.
    void resume();
    // To the main session once it is authenticated, and to the controller peer.
    void sendState(bool active, std::optional<std::string> appName);
    // The fitted window goes back to `origin` when the fit ends.
    void setOriginalOrigin(const platform::Point& origin) override;
    void setAppliedFrame(const base::Rect& frame) override;

    bool inPlay() const override { return fit_.has_value() || pending_.has_value(); }
    bool activeUnsuspended() const override { return fit_ && !fit_->suspended; }
    bool pendingFit() const override { return pending_.has_value(); }
    const std::optional<WindowFit>& fitted() const override { return fit_; }
    const std::optional<PendingFit>& pending() const { return pending_; }
    std::uint64_t generation() const override { return generation_; }
    std::optional<platform::Point> fittedOrigin(const AppWindow& element, bool activeOnly) const override;
    void forgetEndedFit() override { endedFit_.reset(); }
    std::optional<platform::Point> pendingOrigin(const AppWindow& element) const override;
    const std::optional<WindowFollowHistory>& followHistory() const { return followHistory_; }

private:
    struct Watch;
    struct Snapshot;
    struct Placement;
    // A fitted window put back when its fit ended, and where it went.
    struct EndedFit {
        AppWindow window;
        platform::Point origin;
        bool operator==(const EndedFit&) const = default;
    };

    void finishTarget(const protocol::FitWindowTarget& request, std::uint64_t generation,
                      std::optional<FitViewport> notedViewport, FitViewport requested,
                      const std::vector<platform::WindowDescription>& listed,
                      const std::optional<platform::WindowDescription>& found,
                      const std::optional<WindowTarget>& target);
    void perform(const WindowTarget& target, FitViewport viewport, std::optional<platform::ShareableWindow> knownWindow,
                 std::optional<platform::Point> inheritedOriginal);
    static void place(HostFitWindows& windows, const std::optional<base::Rect>& area, Placement& placement);
    void finishPlacement(const Placement& placement);
    void restoreFrame();
    void keepFrameOnDisk();
    std::optional<SavedAspectFrame> keptFrame() const;
    void releaseDisplayUnlessAspectFit(const FitDisplays& displays);
    void clearInputRects();
    void resetFollow();
    void noteFollowEvent(std::uint64_t generation, std::uint32_t fitted, const HostFitWindows::FollowEvent& event);
    void finishResume(std::uint64_t fitGeneration, std::uint64_t selectionGeneration,
                      const std::optional<platform::WindowDescription>& window);
    void startWatch(std::uint64_t generation, std::optional<std::uint32_t> windowID, FitViewport viewport,
                    const WindowTarget& target);
    static void watchPass(std::weak_ptr<WindowFitter> weak, base::Executor* queue,
                          std::weak_ptr<HostFitWindows> windows, std::shared_ptr<Watch> watch);
    bool watching(const Watch& watch) const;
    void decideFollow(const Watch& watch, const Snapshot& snapshot);
    void adoptListedWindow(std::uint64_t generation, const platform::WindowDescription& listed);
    bool selectionCurrent(std::uint64_t generation) const;
    void log(std::string_view line) const { log_(line); }

    base::Executor& queue_;
    const base::Clock& clock_;
    std::shared_ptr<HostFitWindows> windows_;
    LogFunction log_;
    std::weak_ptr<WindowFitter> self_;
    FitHost* host_ = nullptr;
    FitDisplayControl* displays_ = nullptr;
    DisplayWorkAreas* areas_ = nullptr;
    PipelineControl* pipeline_ = nullptr;

    std::optional<WindowFit> fit_;
    std::optional<PendingFit> pending_;
    // The window manager may apply the put-back move only after the virtual display has gone: the
    // release's sweep must still know where the window belongs rather than evacuate it.
    std::optional<EndedFit> endedFit_;
    std::uint64_t generation_ = 0;
    std::optional<WindowFollowHistory> followHistory_;
    std::unique_ptr<HostFitObservation> followObserver_;
    std::optional<std::uint32_t> createdWindowID_;
    std::optional<std::uint32_t> focusedWindowID_;
    std::optional<std::uint32_t> destroyedWindowID_;
    std::uint64_t focusFollowAfter_ = 0;
    int movesInFlight_ = 0;  // placements asked of the task queue and not yet finished here
};

}  // namespace orvanta::host
