// The rest of the host as the media pipeline sees it: a main session, the pause, window fit,
// display aspect fit and the pointer, with what the pipeline asks of them recorded in the media
// fakes' call log, so the order of both can be read together.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/controller/MediaPipeline.h"
#include "support/FakeHostMedia.h"

namespace orvanta::testing {

struct FakePipelineNeighbours final : host::SessionState,
                                      host::PipelineHost,
                                      host::CapturedFit,
                                      host::PipelineDisplays,
                                      host::PipelineInput {
    enum class Pointer { ready, changing, awaitingFrame };

    explicit FakePipelineNeighbours(HostCallLog log) : calls(std::move(log)) {}

    // A pipeline on `queue`, connected to these neighbours, that lives as long as the test holds it.
    std::shared_ptr<host::MediaPipeline> make(base::Executor& queue, const base::Clock& clock,
                                              host::MediaPipeline::Media media) {
        auto pipeline = std::make_shared<host::MediaPipeline>(
            queue, clock, [this](std::string_view line) { logs.emplace_back(line); }, std::move(media));
        pipeline->setLifetime(pipeline);
        pipeline->connect(*this, *this, *this, *this, *this);
        return pipeline;
    }

    std::shared_ptr<host::HostSession> mainSession() const override { return session; }
    bool paused() const override { return isPaused; }

    void setStatus(std::string text) override { status = std::move(text); }
    void publishCaptureFailed(bool failed) override { captureFailed = failed; }
    void videoChanged() override { calls->push_back("audio.refresh"); }
    void frameSent() override {}
    void cursorStreamStarted() override { calls->push_back("cursor.streamStarted"); }

    const std::optional<host::WindowFit>& fitted() const override { return fit; }
    bool pendingFit() const override { return fitPending; }
    std::uint64_t generation() const override { return fitGeneration; }
    void captureGaveUp() override { calls->push_back("fit.giveUp"); }

    host::PipelineAspect aspect() const override { return aspectState; }
    bool highRes() const override { return highResOn; }
    std::uint32_t physicalCaptureDisplayID() const override { return physicalDisplay; }
    void migrateWindows() override { calls->push_back("windows.migrate"); }

    bool pointerReady() const override { return pointer == Pointer::ready; }
    void beginPointerChange() override {
        calls->push_back(pointer == Pointer::ready ? "pointer.change from ready" : "pointer.change");
        pointer = Pointer::changing;
    }
    void awaitFrame(std::uint16_t generation) override {
        pointer = Pointer::awaitingFrame;
        awaitedGeneration = generation;
    }
    void updateInputMapping(const std::function<void(host::InputMapping&)>& change) override { change(mapping); }

    bool logged(std::string_view line) const { return std::ranges::find(logs, line) != logs.end(); }
    long logCount(std::string_view line) const { return std::ranges::count(logs, line); }
    long count(std::string_view call) const { return std::ranges::count(*calls, call); }

    HostCallLog calls;
    std::vector<std::string> logs;
    std::shared_ptr<host::HostSession> session;
    bool isPaused = false;
    std::string status;
    std::optional<bool> captureFailed;  // as last published
    std::optional<host::WindowFit> fit;
    bool fitPending = false;
    std::uint64_t fitGeneration = 0;
    host::PipelineAspect aspectState;
    bool highResOn = false;
    std::uint32_t physicalDisplay = 1;
    Pointer pointer = Pointer::ready;
    std::optional<std::uint16_t> awaitedGeneration;
    host::InputMapping mapping;
};

}  // namespace orvanta::testing
