// What window fit, display aspect fit and window migration ask of one another and of the host
// around them, each a small interface implemented by the component asked (or, for the session and
// the devices, by the coordinator). All of it on the controller's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/controller/HostComponents.h"
#include "host/controller/HostFitState.h"
#include "host/controller/HostSession.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

// The main session and the pause.
class SessionState {
public:
    virtual std::shared_ptr<HostSession> mainSession() const = 0;
    virtual bool paused() const = 0;

protected:
    ~SessionState() = default;
};

// The running capture and its restart, as the desktop concerns ask for it of the media pipeline.
class PipelineControl {
public:
    // Never waits for the encoder.
    virtual void stop() = 0;
    // A run starts when the session streams, nothing is paused or pending, and none runs.
    virtual void startIfNeeded() = 0;
    // A new run for what the settings ask now, unless the running one already makes that picture.
    virtual void restart() = 0;
    virtual const std::shared_ptr<HostCapture>& capture() const = 0;
    // The aspect display, while its capture runs.
    virtual std::optional<std::uint32_t> aspectCaptureID() const = 0;
    // Where the streaming window capture shows the window; nothing when none streams.
    virtual std::optional<WindowCaptureGeometry> windowGeometry() const = 0;

protected:
    ~PipelineControl() = default;
};

// Pointer input's meaning while the picture changes, as window fit and the pipeline change it.
class PointerMapping {
public:
    // Pointer input pauses for a change of picture; input held while it was ready is released.
    virtual void beginPointerChange() = 0;
    virtual void updateInputMapping(const std::function<void(InputMapping&)>& change) = 0;

protected:
    ~PointerMapping() = default;
};

// The window selection shared by everything that picks a window: an answer for an older one is moot.
class WindowSelection {
public:
    virtual std::uint64_t selection() const = 0;
    // A new selection begins: its generation.
    virtual std::uint64_t nextSelection() = 0;

protected:
    ~WindowSelection() = default;
};

// What the media pipeline asks of window fit: the window it captures.
class CapturedFit {
public:
    // The fit in force, suspended or not.
    virtual const std::optional<WindowFit>& fitted() const = 0;
    virtual bool pendingFit() const = 0;
    virtual std::uint64_t generation() const = 0;
    // The fitted window could not be captured: the fit ends, its window put back, and the devices
    // are told.
    virtual void captureGaveUp() = 0;

protected:
    ~CapturedFit() = default;
};

// The main session as window fit sees it.
struct FitSession {
    FitViewport viewport;
    bool detached = false;
    bool operator==(const FitSession&) const = default;
};

// The displays as window fit sees them.
struct FitDisplays {
    std::optional<std::uint32_t> virtualID;  // the virtual display in use
    bool creating = false;                   // a virtual display is being made
    bool restoring = false;                  // the physical arrangement is being put back
    bool aspectFit = false;                  // display aspect fit is on and keeps the virtual display
    bool virtualAvailable = false;           // the display system can make virtual displays
    double scale = 1.0;                      // display aspect fit's scale
    std::uint64_t generation = 0;            // the virtual display's generation
    bool operator==(const FitDisplays&) const = default;
};

// What window fit asks of the host around it: the session, the window selection it shares with
// what else picks a window, pointer input, and the devices.
class FitHost : public PointerMapping, public WindowSelection {
public:
    // The main session; nothing without one.
    virtual std::optional<FitSession> fitSession() const = 0;
    // Whether the host is paused; a paused session then redoes its viewport when it resumes.
    virtual bool holdWhilePaused() = 0;
    virtual void needsAccessibility() = 0;
    // To the main session once it is authenticated, and to the controller peer.
    virtual void sendWindowState(const protocol::WindowState& state) = 0;

protected:
    ~FitHost() = default;
};

// What window fit asks of the displays: display aspect fit and its virtual display.
class FitDisplayControl {
public:
    virtual FitDisplays fitDisplays() const = 0;
    virtual std::uint32_t physicalCaptureDisplayID() const = 0;
    virtual VirtualDisplayPurpose fitPurpose() const = 0;
    // True while the virtual display is being made; the fit then waits for it.
    virtual bool ensureFitDisplay(VirtualDisplayPurpose purpose, FitViewport viewport) = 0;
    // The fit's virtual display is no longer needed.
    virtual void releaseFitDisplay() = 0;
    virtual void cancelUpdate() = 0;
    // The main session's display is fitted again once its requests have settled.
    virtual void scheduleSessionUpdate() = 0;

protected:
    ~FitDisplayControl() = default;
};

// The usable area of a display, when it is smaller than the display.
class DisplayWorkAreas {
public:
    virtual std::optional<base::Rect> visibleBounds(std::uint32_t displayID, bool includeDockOnly) const = 0;

protected:
    ~DisplayWorkAreas() = default;
};

// What display aspect fit asks of window fit.
class FitViewportControl {
public:
    virtual bool inPlay() const = 0;             // a fit active or pending
    virtual bool activeUnsuspended() const = 0;  // a fit active and not suspended
    virtual bool pendingFit() const = 0;         // a fit waiting, for a virtual display among others
    // The fit and the pending fit take the session's viewport.
    virtual void setViewport(FitViewport viewport) = 0;
    virtual void applyPending() = 0;
    // A fitted window's video follows a new viewport; whether a fit took it.
    virtual bool updateVideo(FitViewport viewport) = 0;
    // An active fit whose window lies outside `display` is fitted again onto it; whether it was.
    virtual bool moveOnto(const base::Rect& display) = 0;

protected:
    ~FitViewportControl() = default;
};

// What window migration asks of window fit, about the one window a fit holds.
class FittedWindowOrigins {
public:
    virtual bool inPlay() const = 0;
    virtual std::uint64_t generation() const = 0;
    // The original origin of the fitted window when it is `element`; with `activeOnly`, only of an
    // active, unsuspended fit, and without it also of a fit that ended with its window put back,
    // until the next release of the virtual display has used it (`forgetEndedFit`).
    virtual std::optional<platform::Point> fittedOrigin(const AppWindow& element, bool activeOnly) const = 0;
    virtual void forgetEndedFit() = 0;
    // The origin a pending fit of `element` inherits.
    virtual std::optional<platform::Point> pendingOrigin(const AppWindow& element) const = 0;
    // The active fit's window is back at `origin` now, at `frame` when it could be read.
    virtual void setOriginalOrigin(const platform::Point& origin) = 0;
    virtual void setAppliedFrame(const base::Rect& frame) = 0;

protected:
    ~FittedWindowOrigins() = default;
};

// What display aspect fit asks of window migration.
class WindowSweep {
public:
    virtual void migrate() = 0;         // the sweep onto the virtual display
    virtual void rememberFrames() = 0;  // before a creation: the frames to put back
    virtual void restore(bool replacingAspectDisplay) = 0;
    virtual bool holdsWindows() const = 0;  // windows moved and not yet put back

protected:
    ~WindowSweep() = default;
};

// What window migration asks of display aspect fit: its virtual display and the arrangement.
class VirtualDisplayArrangement {
public:
    virtual bool on() const = 0;
    virtual std::optional<std::uint32_t> virtualDisplayID() const = 0;  // the adopted display, if any
    virtual bool creationPending() const = 0;
    virtual bool updateScheduled() const = 0;
    virtual bool restorePending() const = 0;  // a release whose arrangement is not verified yet
    virtual bool promoted() const = 0;        // promoted, and still the main display
    virtual bool promote() = 0;               // a new attempt; whether it is promoted now
    virtual void demote() = 0;
    virtual std::optional<platform::Point> savedOrigin(std::uint32_t displayID) const = 0;
    virtual std::uint32_t physicalCaptureDisplayID() const = 0;

protected:
    ~VirtualDisplayArrangement() = default;
};

}  // namespace orvanta::host
