#include "host/desktop/FitWindows.h"

#include <cmath>

namespace orvanta::host {

namespace {

class FollowObservation final : public HostFitObservation {
public:
    explicit FollowObservation(std::unique_ptr<WindowFollowObserver> observer) : observer_(std::move(observer)) {}

private:
    std::unique_ptr<WindowFollowObserver> observer_;
};

template <class T, class E>
std::optional<T> value(std::expected<T, E> result) {
    if (!result) return std::nullopt;
    return std::move(*result);
}

}  // namespace

FitWindows::FitWindows(platform::WindowSystem& system, WindowManager& manager, platform::InputSink& displays,
                       base::Executor& tasks, const base::Clock& clock, LogFunction log,
                       std::filesystem::path fittedFrameFile)
    : system_(system),
      manager_(manager),
      displays_(displays),
      tasks_(tasks),
      clock_(clock),
      log_(std::move(log)),
      fittedFrameFile_(std::move(fittedFrameFile)) {}

bool FitWindows::trusted() { return system_.canManageWindows(); }

std::optional<std::vector<platform::WindowDescription>> FitWindows::windows() { return system_.windowList(false); }

std::optional<platform::WindowDescription> FitWindows::window(std::uint32_t id) { return manager_.shareableWindow(id); }

std::optional<base::Rect> FitWindows::windowServerBounds(std::uint32_t id) {
    auto window = manager_.aspectWindow(id);
    if (!window) return std::nullopt;
    return window->frame;
}

std::optional<WindowTarget> FitWindows::frontmostTarget() { return manager_.frontmostTarget(); }

std::optional<WindowTarget> FitWindows::target(const platform::WindowDescription& window, bool forFit) {
    return manager_.target(window, forFit);
}

WindowOwner FitWindows::owner(std::int32_t pid) { return WindowOwner::of(pid); }

std::optional<WindowTarget> FitWindows::resolveTarget(const WindowOwner& owner, std::string_view appName,
                                                      std::uint32_t id, const base::Rect& bounds) {
    return value(manager_.resolveTarget(owner, appName, id, bounds, 0, false, [] { return true; }));
}

std::optional<std::string> FitWindows::nonstandardReason(const AppWindow& window) {
    auto reason = manager_.nonstandardReason(window);
    if (!reason) return reason.error().description;
    return *reason;
}

std::optional<base::Rect> FitWindows::readFrame(const AppWindow& window) { return value(manager_.readFrame(window)); }

// A window manager applies a move later; waiting for it lets the next frame read see the result,
// as a synchronous move would. The window lands on whole pixels.
void FitWindows::setPosition(const AppWindow& window, platform::Point origin, bool awaitApplied) {
    if (!system_.move(window, origin) || !awaitApplied) return;
    const auto deadline = clock_.uptimeMicros() + WindowManager::kFrameSettleMicros;
    for (auto now = clock_.uptimeMicros(); now < deadline; now = clock_.uptimeMicros()) {
        auto frame = manager_.readFrame(window);
        if (!frame || (std::abs(frame->x - origin.x) <= 1 && std::abs(frame->y - origin.y) <= 1)) return;
        system_.waitForFrameChange(window, deadline - now);
    }
}

std::optional<std::uint32_t> FitWindows::readWindowID(const AppWindow& window) {
    return value(manager_.readWindowID(window));
}

// Seeing a resumed application run again can take a second and a half: the task queue waits for
// it, never the controller's.
void FitWindows::resumeIfStopped(const WindowTarget& target) {
    tasks_.async([owner = target.owner, appName = target.appName, log = log_] { owner.resumeIfStopped(appName, log); });
}

void FitWindows::raise(const WindowTarget& target) { manager_.raise(target); }

std::optional<base::Rect> FitWindows::displayBounds(std::uint32_t displayID) {
    return displays_.displayBounds(displayID == 0 ? std::nullopt : std::optional(displayID));
}

void FitWindows::keepFittedFrame(const std::optional<SavedAspectFrame>& frame) {
    if (!frame) return removeAspectFrames(fittedFrameFile_);
    if (auto kept = writeAspectFrames(fittedFrameFile_, {*frame}); !kept) {
        log_("window fit: window frame not saved: " + kept.error());
    }
}

std::unique_ptr<HostFitObservation> FitWindows::observe(const WindowTarget& target,
                                                        std::function<void(const FollowEvent&)> onChange) {
    auto observer = WindowFollowObserver::create(system_, manager_, target, tasks_, std::move(onChange));
    if (!observer) return nullptr;
    return std::make_unique<FollowObservation>(std::move(observer));
}

}  // namespace orvanta::host
