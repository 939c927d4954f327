// The cursor tick's work: the pointer's position to the devices taking part (a Windows device's
// main session on its video stream), and every ten seconds the latency line of the worst delays
// seen meanwhile. Runs on the host queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host/controller/CursorTicker.h"
#include "host/controller/FitInterfaces.h"
#include "host/controller/HostControlSeams.h"
#include "host/controller/MediaPipeline.h"
#include "host/controller/SessionHub.h"
#include "host/controller/WindowPointer.h"
#include "host/desktop/WindowOwner.h"

namespace orvanta::host {

class CursorFeed {
public:
    static constexpr std::uint64_t kLatencyLineMicros = 10'000'000;
    // A Windows device's video stream further behind than this skips the cursor.
    static constexpr std::int64_t kStreamMaxInFlightBytes = 16'384;

    // The components the feed reads; they outlive it. The input may be missing.
    struct Sources {
        const SessionState* state = nullptr;
        const SessionHub* sessions = nullptr;
        MediaPipeline* pipeline = nullptr;
        WindowPointer* pointer = nullptr;
        CursorTicker* ticker = nullptr;
        std::shared_ptr<HostInput> input;
    };

    CursorFeed(Sources sources, LogFunction log) : sources_(std::move(sources)), log_(std::move(log)) {}

    // The latency line's period starts at `at`.
    void start(std::uint64_t at) { lastLatencyLine_ = at; }
    // Whether the pointer read moved since the read before.
    bool tick(std::uint64_t at);

private:
    void latencyLine(std::uint64_t at);
    bool sendCursor(std::uint64_t at);

    Sources sources_;
    LogFunction log_;
    std::uint64_t lastLatencyLine_ = 0;
    std::optional<NormalizedCursor> lastCursorRead_;
};

}  // namespace orvanta::host
