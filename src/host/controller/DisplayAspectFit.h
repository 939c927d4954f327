// Display aspect fit: the main device asks for a whole desktop shaped like its own screen. The
// requests settle for a moment, then one virtual display is sized for its purpose and made, kept
// or replaced; the physical display carries on whenever no virtual display can serve. The same
// virtual display serves window fit and high resolution. It runs on the controller's queue; the
// display is made on the display queue, which asks the controller's queue, synchronously, whether
// it is still wanted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/Clock.h"
#include "base/Executor.h"
#include "host/controller/ControlRequests.h"
#include "host/controller/DisplayArrangement.h"
#include "host/controller/FitInterfaces.h"
#include "host/controller/HostComponents.h"
#include "host/media/VirtualDisplay.h"
#include "host/controller/HostFitState.h"
#include "host/controller/HostSession.h"
#include "host/media/VirtualDisplay.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

class DisplayAspectFit final : public AspectRequests,
                               public FitDisplayControl,
                               public VirtualDisplayArrangement,
                               private ArrangementChanges {
public:
    static constexpr double kMinAspectScale = 0.1;
    static constexpr double kMaxAspectScale = 2.0;
    static constexpr base::Micros kAspectUpdateDelay{1'200'000};
    static constexpr base::Micros kVirtualCreateRetryDelay{400'000};
    static constexpr base::Micros kVirtualCreateTimeout{3'000'000};
    static constexpr int kVirtualCreateLastAttempt = 3;  // attempts 0...3
    static constexpr base::Micros kReleaseVerifyFallback{3'000'000};
    static constexpr base::Micros kArrangementCheckStep{200'000};
    static constexpr int kArrangementCheckRetries = 3;  // checks 0...4

    // Without `displays` every fit runs on the physical display; `input` may be null.
    // `virtualDisplaysAvailable` tells window fit whether a virtual display can be made at all.
    DisplayAspectFit(base::Executor& queue, const base::Clock& clock, std::shared_ptr<HostDisplays> displays,
                     std::shared_ptr<HostInput> input, bool virtualDisplaysAvailable, LogFunction log);

    // What the neighbours need alive: queued work runs only while it lives, and holds it.
    void setLifetime(std::weak_ptr<const void> lifetime) { lifetime_ = std::move(lifetime); }
    // What the fit asks of the rest of the host, each outliving it; set before the first request.
    void connect(SessionState& state, FitViewportControl& fit, WindowSweep& sweep, PipelineControl& pipeline);
    // The user's high-resolution preference, as the virtual display is sized for it.
    void setHighRes(bool on) { highRes_ = on; }
    bool highRes() const { return highRes_; }

    // The main session's requests; any other session's are ignored.
    void request(const protocol::DisplayAspectFitRequest& request, HostSession& session) override;
    void viewportUpdate(const protocol::ViewportUpdate& update, HostSession& session) override;
    // The fit is applied once the requests have settled.
    void scheduleUpdate(HostSession& session);
    // Drops an update still waiting, and one owed to a release under way.
    void cancelUpdate() override;
    bool updateScheduled() const override { return pendingUpdate_.has_value(); }
    void scheduleSessionUpdate() override;

    // Session life: at an authenticated hello, the physical arrangement as the connection found it;
    // once started, the fit comes back or a display no longer wanted goes; at the end, the fit is
    // off and the next connection snapshots its own arrangement.
    void snapshotConnectionLayout() { arrangement_.snapshotConnection(); }
    void sessionStarted(HostSession& session);
    void sessionEnded();
    // A release of the display and the physical arrangement, or at least of the moved windows.
    void restoreOnDisconnect(std::string_view reason);

    // The virtual display for `purpose` at the viewport: true while one is being made or replaced
    // (the caller waits), false when the one there serves or none can.
    bool ensureVirtualDisplay(VirtualDisplayPurpose purpose, int viewportWidth, int viewportHeight);
    void releaseVirtualDisplay(std::string_view reason, bool replacingAspectDisplay);
    // High resolution unless display aspect fit holds or the device is a phone.
    VirtualDisplayPurpose fitPurpose() const override;
    // Window fit's view: the displays, its virtual display made at its viewport and let go.
    FitDisplays fitDisplays() const override;
    bool ensureFitDisplay(VirtualDisplayPurpose purpose, FitViewport viewport) override {
        return ensureVirtualDisplay(purpose, viewport.width, viewport.height);
    }
    void releaseFitDisplay() override { releaseVirtualDisplay("app view ended", false); }

    // Promotion to main display, as the window sweep asks for it: a new attempt; whether it is
    // main now. Demotion puts the saved arrangement back.
    bool promote() override { return arrangement_.promote(virtualDisplay_.get()); }
    void demote() override { arrangement_.demote(virtualDisplay_.get()); }
    // Promoted, and still the main display.
    bool promoted() const override { return arrangement_.promoted(virtualDisplay_.get()); }
    std::optional<platform::Point> savedOrigin(std::uint32_t displayID) const override {
        return arrangement_.savedOrigin(displayID);
    }

    bool on() const override { return on_; }
    double scale() const { return scale_; }
    const std::shared_ptr<VirtualDisplay>& virtualDisplay() const { return virtualDisplay_; }
    std::optional<std::uint32_t> virtualDisplayID() const override {
        return virtualDisplay_ ? std::optional(virtualDisplay_->displayID) : std::nullopt;
    }
    bool creationPending() const override { return creationPending_; }
    // Made, or being made.
    bool holdsVirtualDisplay() const { return virtualDisplay_ || creationPending_; }
    // A release whose arrangement is not verified yet.
    bool restorePending() const override { return restorePending_; }
    std::uint64_t generation() const { return generation_; }
    // The physical display capture and input fall back to.
    std::uint32_t physicalCaptureDisplayID() const override { return arrangement_.physicalCaptureDisplayID(); }

    // While the arrangement changes and for a moment after, video stalls are not the encoder's.
    std::optional<std::uint64_t> stallGraceUntil() const { return arrangement_.stallGraceUntil(); }
    void endStallGrace() { arrangement_.endStallGrace(); }

private:
    // Runs `task` later on the controller's queue while the component and its owner live.
    void post(std::function<void(DisplayAspectFit&)> task);
    void postAfter(base::Micros delay, std::function<void(DisplayAspectFit&)> task);
    void log(std::string_view line) const { log_(line); }

    bool isCurrentMainSession(const HostSession& session) const;
    void runUpdate(const std::weak_ptr<HostSession>& weakSession);
    void applyWholeDisplay(const std::shared_ptr<HostSession>& session);
    bool virtualDisplayWanted() const { return on_ || fit_->inPlay(); }
    std::optional<DisplaySize> displaySizeFor(VirtualDisplayPurpose purpose, FitViewport viewport) const;
    void pointInputAt(std::uint32_t displayID);

    void startCreation(const DisplaySize& size, std::uint64_t generation, int attempt);
    void finishCreation(std::shared_ptr<VirtualDisplay> display, const DisplaySize& size, std::uint64_t generation,
                        int attempt);
    void retryCreation(const DisplaySize& size, std::uint64_t generation, int attempt);
    void adopt(std::shared_ptr<VirtualDisplay> display, int attempt);
    void creationTimedOut(std::uint64_t generation, int attempt);
    void discardUnclaimed(std::shared_ptr<VirtualDisplay> display);
    // ArrangementChanges.
    void mainDisplayMoving(std::uint32_t physicalID) override;
    void arrangementChanged(std::string_view reason) override;
    void checkArrangementAfterRelease(std::optional<std::uint32_t> displayID);
    void verifyReleasedArrangement(std::optional<std::uint32_t> displayID, std::uint64_t generation, int attempt);
    void resumeAfterRestore();

    base::Executor& queue_;
    std::shared_ptr<HostDisplays> displays_;
    std::shared_ptr<HostInput> input_;
    const bool virtualDisplaysAvailable_;
    LogFunction log_;
    std::weak_ptr<const void> lifetime_;
    SessionState* state_ = nullptr;
    FitViewportControl* fit_ = nullptr;
    WindowSweep* sweep_ = nullptr;
    PipelineControl* pipeline_ = nullptr;

    bool on_ = false;
    bool highRes_ = false;
    double scale_ = 1.0;
    std::optional<base::TaskHandle> pendingUpdate_;
    bool applyAfterRestore_ = false;
    std::shared_ptr<VirtualDisplay> virtualDisplay_;
    bool creationPending_ = false;
    bool restorePending_ = false;
    std::uint64_t generation_ = 0;
    int createAttempt_ = 0;        // -1 while waiting to retry
    bool creationGaveUp_ = false;  // the restore under way follows a creation that failed for good
    DisplayArrangement arrangement_;
};

}  // namespace orvanta::host
