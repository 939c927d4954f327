// The windows a window fit places, captures and follows: finding them, reading and moving their
// frames, raising them, watching their application, and where the fit's lookups and watcher run.
// The controller asks through HostFitWindows (tests hand it a fake); FitWindows answers with the
// window manager, its follow observer and the display bounds the input sink knows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Executor.h"
#include "host/desktop/AspectFrames.h"
#include "host/desktop/WindowFollow.h"
#include "host/desktop/WindowManager.h"
#include "platform/InputSink.h"
#include "platform/WindowSystem.h"

namespace orvanta::host {

// Reports the fitted application's window events until it is destroyed.
class HostFitObservation {
public:
    virtual ~HostFitObservation() = default;
};

class HostFitWindows {
public:
    using FollowEvent = WindowFollowObserver::Event;

    virtual ~HostFitWindows() = default;

    // Where window lookups and the fit watcher run, off the controller's queue.
    virtual base::Executor& tasks() = 0;
    // Whether other applications' windows can be read and moved at all: a window manager answers.
    virtual bool trusted() = 0;

    // Every capturable window, on screen or not; nothing when the listing failed.
    virtual std::optional<std::vector<platform::WindowDescription>> windows() = 0;
    // The capturable on-screen window with that number.
    virtual std::optional<platform::WindowDescription> window(std::uint32_t id) = 0;
    // The window server's current bounds of one window.
    virtual std::optional<base::Rect> windowServerBounds(std::uint32_t id) = 0;

    // The frontmost application's window, not one of the host's own and at least 100 by 100.
    virtual std::optional<WindowTarget> frontmostTarget() = 0;
    // The movable window behind a capturable one; for a fit only a layer-0 window of another
    // process, at least 120 by 100.
    virtual std::optional<WindowTarget> target(const platform::WindowDescription& window, bool forFit) = 0;
    // The process, with its start time when it can be read.
    virtual WindowOwner owner(std::int32_t pid) = 0;
    // The movable window of `owner` that the window server knows as `id` at `bounds`.
    virtual std::optional<WindowTarget> resolveTarget(const WindowOwner& owner, std::string_view appName,
                                                      std::uint32_t id, const base::Rect& bounds) = 0;
    // Why the window is not a standard one (minimised, a dialog, unreadable), nothing when it is.
    virtual std::optional<std::string> nonstandardReason(const AppWindow& window) = 0;

    virtual std::optional<base::Rect> readFrame(const AppWindow& window) = 0;
    // Asks for the window's top-left corner; the window manager may ignore it. With `awaitApplied`
    // it waits a little for the window manager to apply it, so that the next read sees it.
    virtual void setPosition(const AppWindow& window, platform::Point origin, bool awaitApplied) = 0;
    virtual std::optional<std::uint32_t> readWindowID(const AppWindow& window) = 0;
    // Lets a stopped owner run again, waiting a little for it.
    virtual void resumeIfStopped(const WindowTarget& target) = 0;
    // Activates the window's application and brings the window to the front.
    virtual void raise(const WindowTarget& target) = 0;

    // The full bounds of a display; 0 names the main display.
    virtual std::optional<base::Rect> displayBounds(std::uint32_t displayID) = 0;

    // Keeps on disk where the fitted window goes back to, for a start after a crash; nothing once
    // it is back. Blocks on the disk: for the task queue.
    virtual void keepFittedFrame(const std::optional<SavedAspectFrame>& frame) = 0;

    // Watches the target's application for new and focused windows and the target for its end,
    // with events delivered from any thread; nothing when it cannot be watched.
    virtual std::unique_ptr<HostFitObservation> observe(const WindowTarget& target,
                                                        std::function<void(const FollowEvent&)> onChange) = 0;
};

class FitWindows final : public HostFitWindows {
public:
    // Everything given outlives the adapter; `tasks` runs the lookups and the watcher. The fitted
    // window's frame is kept in `fittedFrameFile`.
    FitWindows(platform::WindowSystem& system, WindowManager& manager, platform::InputSink& displays,
               base::Executor& tasks, const base::Clock& clock, LogFunction log, std::filesystem::path fittedFrameFile);

    base::Executor& tasks() override { return tasks_; }
    bool trusted() override;
    std::optional<std::vector<platform::WindowDescription>> windows() override;
    std::optional<platform::WindowDescription> window(std::uint32_t id) override;
    std::optional<base::Rect> windowServerBounds(std::uint32_t id) override;
    std::optional<WindowTarget> frontmostTarget() override;
    std::optional<WindowTarget> target(const platform::WindowDescription& window, bool forFit) override;
    WindowOwner owner(std::int32_t pid) override;
    std::optional<WindowTarget> resolveTarget(const WindowOwner& owner, std::string_view appName, std::uint32_t id,
                                              const base::Rect& bounds) override;
    std::optional<std::string> nonstandardReason(const AppWindow& window) override;
    std::optional<base::Rect> readFrame(const AppWindow& window) override;
    void setPosition(const AppWindow& window, platform::Point origin, bool awaitApplied) override;
    std::optional<std::uint32_t> readWindowID(const AppWindow& window) override;
    void resumeIfStopped(const WindowTarget& target) override;
    void raise(const WindowTarget& target) override;
    std::optional<base::Rect> displayBounds(std::uint32_t displayID) override;
    void keepFittedFrame(const std::optional<SavedAspectFrame>& frame) override;
    std::unique_ptr<HostFitObservation> observe(const WindowTarget& target,
                                                std::function<void(const FollowEvent&)> onChange) override;

private:
    platform::WindowSystem& system_;
    WindowManager& manager_;
    platform::InputSink& displays_;
    base::Executor& tasks_;
    const base::Clock& clock_;
    LogFunction log_;
    std::filesystem::path fittedFrameFile_;
};

}  // namespace orvanta::host
