// Window migration's view of the desktop: the windows display aspect fit moves onto the virtual
// display and puts back, the steps that move them, the displays they sit on, and the frames
// recorded for restoration kept on disk so that a later start can put the windows back. The
// controller asks through HostAspectWindows (tests hand it a fake); SystemAspectWindows answers
// with the window manager, the displays and their work areas, and a file beside the saved display
// arrangement.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Executor.h"
#include "host/desktop/AspectFrames.h"
#include "host/desktop/AspectFramesWriter.h"
#include "host/desktop/WindowManager.h"
#include "platform/DisplayAreas.h"
#include "platform/WindowSystem.h"

namespace orvanta::host {

// An active display of the machine, not one of the host's own virtual displays.
struct AspectScreen {
    std::uint32_t id = 0;
    base::Rect bounds;  // global coordinates, origin at the top left
    bool operator==(const AspectScreen&) const = default;
};

// A display's whole frame and the part of it left to windows once panels and docks have taken
// theirs, both in global top-left coordinates.
struct DisplayArea {
    base::Rect frame;
    base::Rect visible;
    bool operator==(const DisplayArea&) const = default;
};

// Its window queue ("zq2.aspect.windows") runs the moves and restore checks as well as the writes.
class HostAspectWindows : public AspectFramesStore {
public:
    using IsCurrent = WindowManager::IsCurrent;
    using Visitor = WindowManager::Visitor;

    virtual ~HostAspectWindows() = default;

    // On-screen normal windows of other applications large enough to move; nothing when the
    // window list cannot be read.
    virtual std::optional<std::vector<AspectWindow>> aspectWindows() = 0;
    // Every normal window of other applications, on- and off-screen.
    virtual std::optional<std::vector<AspectWindow>> aspectEvacuationWindows() = 0;
    virtual std::optional<AspectWindow> aspectWindow(std::uint32_t id) = 0;
    // The windows whose middle lies inside `area`, except `excluding`, with their elements.
    virtual void visitWindows(const base::Rect& area, const std::set<std::uint32_t>& excluding,
                              const Visitor& visitor) = 0;

    virtual AspectResolution resolveAspectWindow(const AspectWindow& window, const IsCurrent& isCurrent) = 0;
    virtual AspectFrameResult applyAspectFrame(const AppWindow& element, const base::Rect& expected, bool positionOnly,
                                               bool requireInitialMove, const IsCurrent& isCurrent) = 0;
    virtual std::expected<base::Rect, AXFailure> readFrame(const AppWindow& element) = 0;
    // Single writes, without reading back.
    virtual void writePosition(const AppWindow& element, const platform::Point& origin) = 0;
    virtual void writeSize(const AppWindow& element, const platform::Size& size) = 0;

    // The active displays that are not the host's own, and any display's area.
    virtual std::vector<AspectScreen> physicalScreens() = 0;
    virtual std::optional<DisplayArea> displayArea(std::uint32_t displayID) = 0;
};

class SystemAspectWindows final : public HostAspectWindows {
public:
    // `manager`, `system` and `queue` outlive the adapter.
    SystemAspectWindows(WindowManager& manager, platform::WindowSystem& system, base::Executor& queue,
                        std::unique_ptr<platform::DisplayAreas> displays, std::filesystem::path framesFile)
        : manager_(manager),
          system_(system),
          queue_(queue),
          displays_(std::move(displays)),
          file_(std::move(framesFile)) {}

    base::Executor& windowQueue() override { return queue_; }
    std::optional<std::vector<AspectWindow>> aspectWindows() override { return manager_.aspectWindows(); }
    std::optional<std::vector<AspectWindow>> aspectEvacuationWindows() override {
        return manager_.aspectEvacuationWindows();
    }
    std::optional<AspectWindow> aspectWindow(std::uint32_t id) override { return manager_.aspectWindow(id); }
    void visitWindows(const base::Rect& area, const std::set<std::uint32_t>& excluding,
                      const Visitor& visitor) override {
        manager_.visitWindows(area, excluding, visitor);
    }
    AspectResolution resolveAspectWindow(const AspectWindow& window, const IsCurrent& isCurrent) override {
        return manager_.resolveAspectWindow(window, isCurrent);
    }
    AspectFrameResult applyAspectFrame(const AppWindow& element, const base::Rect& expected, bool positionOnly,
                                       bool requireInitialMove, const IsCurrent& isCurrent) override {
        return manager_.applyAspectFrame(element, expected, positionOnly, requireInitialMove, isCurrent);
    }
    std::expected<base::Rect, AXFailure> readFrame(const AppWindow& element) override {
        return manager_.readFrame(element);
    }
    void writePosition(const AppWindow& element, const platform::Point& origin) override;
    void writeSize(const AppWindow& element, const platform::Size& size) override;

    std::vector<AspectScreen> physicalScreens() override;
    std::optional<DisplayArea> displayArea(std::uint32_t displayID) override;

    std::expected<void, std::string> saveRecordedFrames(const std::vector<SavedAspectFrame>& frames) override {
        return writeAspectFrames(file_, frames);
    }
    void clearRecordedFrames() override { removeAspectFrames(file_); }

private:
    WindowManager& manager_;
    platform::WindowSystem& system_;
    base::Executor& queue_;
    std::unique_ptr<platform::DisplayAreas> displays_;
    std::filesystem::path file_;
};

}  // namespace orvanta::host
