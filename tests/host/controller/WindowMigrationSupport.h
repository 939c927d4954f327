// A window migration whose neighbours (display aspect fit, window fit, the session and the
// pipeline) are this rig, as plain state a test sets. The controller's queue is the test's manual executor.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/controller/WindowMigration.h"
#include "support/FakeHostMedia.h"
#include "support/ManualExecutor.h"

namespace orvanta::testing {

struct MigrationRig final : host::SessionState,
                            host::VirtualDisplayArrangement,
                            host::FittedWindowOrigins,
                            host::PipelineControl {
    MigrationRig(ManualExecutor& queue, std::shared_ptr<host::HostAspectWindows> windows)
        : migration(std::make_shared<host::WindowMigration>(
              queue, queue.clock(), std::move(windows), [this](std::string_view line) { logs.emplace_back(line); })),
          clock(&queue) {
        migration->setLifetime(migration);
        migration->connect(*this, *this, *this, *this);
    }

    // SessionState.
    std::shared_ptr<host::HostSession> mainSession() const override { return session; }
    bool paused() const override { return pausedNow; }

    // VirtualDisplayArrangement.
    bool on() const override { return aspectFitOn; }
    std::optional<std::uint32_t> virtualDisplayID() const override { return virtualID; }
    bool creationPending() const override { return creating; }
    bool updateScheduled() const override { return updateWaiting; }
    bool restorePending() const override { return restoring; }
    bool promoted() const override { return isPromoted; }
    bool promote() override {
        ++promotions;
        isPromoted = promotionWorks;
        return isPromoted;
    }
    void demote() override {
        ++demotions;
        isPromoted = false;
    }
    std::optional<platform::Point> savedOrigin(std::uint32_t id) const override {
        const auto found = savedOrigins.find(id);
        if (found == savedOrigins.end()) return std::nullopt;
        return found->second;
    }
    std::uint32_t physicalCaptureDisplayID() const override { return physicalID; }

    // FittedWindowOrigins.
    bool inPlay() const override { return windowFit || pendingFit; }
    std::uint64_t generation() const override { return fitGeneration; }
    std::optional<platform::Point> fittedOrigin(const host::AppWindow& element, bool activeOnly) const override {
        if (!windowFit || (activeOnly && windowFit->suspended) || windowFit->target.appWindow != element) {
            return std::nullopt;
        }
        return windowFit->originalOrigin;
    }
    void forgetEndedFit() override {}
    std::optional<platform::Point> pendingOrigin(const host::AppWindow& element) const override {
        if (!pendingFit || pendingFit->target.appWindow != element) return std::nullopt;
        return pendingFit->inheritedOriginal;
    }
    void setOriginalOrigin(const platform::Point& origin) override { windowFit->originalOrigin = origin; }
    void setAppliedFrame(const base::Rect& frame) override { windowFit->appliedFrame = frame; }

    // PipelineControl.
    void stop() override { pipeline.emplace_back("stop"); }
    void startIfNeeded() override { pipeline.emplace_back("start"); }
    void restart() override {
        stop();
        startIfNeeded();
    }
    const std::shared_ptr<host::HostCapture>& capture() const override { return capturing ? someCapture : noCapture; }
    std::optional<std::uint32_t> aspectCaptureID() const override { return captureID; }
    std::optional<host::WindowCaptureGeometry> windowGeometry() const override { return std::nullopt; }

    // The aspect display's application migration made, if any.
    const std::shared_ptr<host::AspectDisplayApplication>& application() const { return migration->application(); }

    MigrationRig(const MigrationRig&) = delete;
    MigrationRig& operator=(const MigrationRig&) = delete;

    std::shared_ptr<host::WindowMigration> migration;
    ManualExecutor* clock;
    std::vector<std::string> logs;

    // Display aspect fit.
    bool aspectFitOn = true;
    std::optional<std::uint32_t> virtualID;
    bool creating = false;
    bool updateWaiting = false;
    bool restoring = false;
    bool isPromoted = false;
    bool promotionWorks = true;
    int promotions = 0;
    int demotions = 0;
    std::map<std::uint32_t, platform::Point> savedOrigins;
    std::uint32_t physicalID = 0;

    // Window fit.
    std::optional<host::WindowFit> windowFit;
    std::optional<host::PendingFit> pendingFit;
    std::uint64_t fitGeneration = 0;

    // The session and the pipeline.
    std::shared_ptr<host::HostSession> session = std::make_shared<host::HostSession>(nullptr, 0);
    bool pausedNow = false;
    std::optional<std::uint32_t> captureID;
    bool capturing = false;
    std::vector<std::string> pipeline;  // "stop" and "start", in order
    std::shared_ptr<host::HostCapture> someCapture =
        std::make_shared<FakeHostCapture>(std::make_shared<std::vector<std::string>>());
    std::shared_ptr<host::HostCapture> noCapture;
};

}  // namespace orvanta::testing
