// This machine's media, made for each run: captures of the X display, x264 encoders behind the
// host's one output gate, Windows cursor streams and system-audio captures framed onto their
// media connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/Executor.h"
#include "host/media/HostMedia.h"
#include "platform/CursorSampler.h"
#include "platform/SystemAudioSource.h"

namespace orvanta::host {

// What the media of this machine are made from. The executors outlive the factory and every
// component it made.
struct SystemMediaParts {
    Capture::Environment capture;
    std::function<std::unique_ptr<platform::SystemAudioSource>()> audioSource;
    base::Executor* audioQueue = nullptr;   // "zq2.audio"
    base::Executor* cursorQueue = nullptr;  // the controller's queue, where cursor messages are sent
    base::Executor* cursorSampleQueue = nullptr;
    base::Executor* releaseQueue = nullptr;  // where captures end; never the controller's queue
    std::shared_ptr<platform::CursorSampler> cursorSampler;
    std::function<void(std::string_view)> log;
};

class SystemMedia final : public HostMedia {
public:
    explicit SystemMedia(SystemMediaParts parts) : parts_(std::move(parts)) {}

    std::shared_ptr<HostCapture> makeCapture(DeviceKind kind) override;
    std::shared_ptr<HostEncoder> makeEncoder(std::int64_t width, std::int64_t height) override;
    std::shared_ptr<HostWindowsCursorStream> makeWindowsCursor(std::uint16_t generation) override;
    std::shared_ptr<HostAudioCapture> makeAudioCapture(std::shared_ptr<WebSocketConnection> connection,
                                                       std::uint16_t generation) override;

    // At shutdown, before the controller goes: no encoder made here hands on another output, so
    // none waits on the controller's queue while a capture is being torn down there.
    void close() { gate_->close(); }

private:
    SystemMediaParts parts_;
    std::shared_ptr<EncoderOutputGate> gate_ = std::make_shared<EncoderOutputGate>();
};

}  // namespace orvanta::host
