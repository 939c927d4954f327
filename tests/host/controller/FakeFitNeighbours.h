// The rest of the host as window fit sees it: a main session, the pause, the displays, the pipeline
// and input mapping, with what the fit asks of them recorded in a call log.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/controller/WindowFitter.h"
#include "support/FakeFitWindows.h"

namespace orvanta::testing {

struct FakeFitNeighbours final : host::FitHost, host::FitDisplayControl, host::DisplayWorkAreas, host::PipelineControl {
    // A fitter on `queue`, connected to these neighbours, that lives as long as the test holds it.
    std::shared_ptr<host::WindowFitter> make(base::Executor& queue, const base::Clock& clock,
                                             std::shared_ptr<host::HostFitWindows> windows) {
        auto fitter = std::make_shared<host::WindowFitter>(queue, clock, std::move(windows),
                                                           [this](std::string_view line) { logs.emplace_back(line); });
        fitter->setLifetime(fitter);
        fitter->connect(*this, *this, *this, *this);
        return fitter;
    }

    // FitHost.
    std::optional<host::FitSession> fitSession() const override { return session; }
    bool holdWhilePaused() override {
        if (paused && session) viewportChangedWhilePaused = true;
        return paused;
    }
    std::uint64_t selection() const override { return selectionGeneration; }
    std::uint64_t nextSelection() override { return ++selectionGeneration; }
    void beginPointerChange() override { calls->push_back("pointer.change"); }
    void updateInputMapping(const std::function<void(host::InputMapping&)>& change) override { change(mapping); }
    void needsAccessibility() override { calls->push_back("accessibilityNeeded"); }
    void sendWindowState(const protocol::WindowState& state) override { states.push_back(state); }

    // FitDisplayControl and DisplayWorkAreas.
    host::FitDisplays fitDisplays() const override { return displays; }
    std::uint32_t physicalCaptureDisplayID() const override { return physicalDisplay; }
    host::VirtualDisplayPurpose fitPurpose() const override { return host::VirtualDisplayPurpose::windowFit; }
    bool ensureFitDisplay(host::VirtualDisplayPurpose purpose, host::FitViewport viewport) override {
        calls->push_back("display.ensure " + std::string(host::purposeName(purpose)) + " " +
                         std::to_string(viewport.width) + "x" + std::to_string(viewport.height));
        return displayCreationUnderWay;
    }
    void releaseFitDisplay() override { calls->push_back("display.release"); }
    void cancelUpdate() override { calls->push_back("aspect.cancel"); }
    void scheduleSessionUpdate() override { calls->push_back("aspect.schedule"); }
    std::optional<base::Rect> visibleBounds(std::uint32_t displayID, bool) const override {
        auto found = visibleAreas.find(displayID);
        return found == visibleAreas.end() ? std::nullopt : std::optional(found->second);
    }

    // PipelineControl.
    void stop() override { calls->push_back("pipeline.stop"); }
    void startIfNeeded() override { calls->push_back("pipeline.start"); }
    void restart() override {
        stop();
        startIfNeeded();
    }
    const std::shared_ptr<host::HostCapture>& capture() const override { return noCapture; }
    std::optional<std::uint32_t> aspectCaptureID() const override { return std::nullopt; }
    std::optional<host::WindowCaptureGeometry> windowGeometry() const override { return geometry; }

    bool logged(std::string_view line) const { return std::ranges::find(logs, line) != logs.end(); }
    long count(std::string_view call) const { return std::ranges::count(*calls, call); }
    // The window states sent since the last call.
    std::vector<protocol::WindowState> takeStates() { return std::exchange(states, {}); }

    HostCallLog calls = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> logs;
    std::optional<host::FitSession> session = host::FitSession{{1280, 800}, false};
    bool paused = false;
    bool viewportChangedWhilePaused = false;
    std::uint64_t selectionGeneration = 0;
    host::InputMapping mapping;
    std::optional<host::WindowCaptureGeometry> geometry;
    std::vector<protocol::WindowState> states;
    host::FitDisplays displays;
    std::uint32_t physicalDisplay = 1;                 // the window fakes' main display
    std::map<std::uint32_t, base::Rect> visibleAreas;  // a display's area without its panels
    bool displayCreationUnderWay = false;
    std::shared_ptr<host::HostCapture> noCapture;
};

}  // namespace orvanta::testing
