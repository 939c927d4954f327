// The window-fit view over the real window manager, its follow observer and the display bounds the
// input sink knows.
#pragma once

#include <filesystem>

#include "host/controller/HostFitSeams.h"
#include "platform/InputSink.h"

namespace orvanta::host {

class FitWindowsAdapter final : public HostFitWindows {
public:
    // Everything given outlives the adapter; `tasks` runs the lookups and the watcher. The fitted
    // window's frame is kept in `fittedFrameFile`.
    FitWindowsAdapter(platform::WindowSystem& system, WindowManager& manager, platform::InputSink& displays,
                      base::Executor& tasks, const base::Clock& clock, LogFunction log,
                      std::filesystem::path fittedFrameFile);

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
