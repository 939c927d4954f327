// What the controller asks of this machine's media: for each pipeline run a capture, an encoder
// and a Windows cursor stream, and for each audio run an audio capture. SystemMedia makes the real
// ones; tests hand the controller a fake.
#pragma once

#include <cstdint>
#include <memory>

#include "host/media/AudioCapture.h"
#include "host/media/Capture.h"
#include "host/media/Encoder.h"
#include "host/media/WindowsCursorStream.h"
#include "host/transport/HostSettingsModel.h"

namespace orvanta::host {

class WebSocketConnection;

class HostMedia {
public:
    virtual ~HostMedia() = default;
    // A capture that shows the pointer, except for a Windows client, which draws its own.
    virtual std::shared_ptr<HostCapture> makeCapture(DeviceKind kind) = 0;
    virtual std::shared_ptr<HostEncoder> makeEncoder(std::int64_t width, std::int64_t height) = 0;
    // The cursor stream of a Windows client for one pipeline run.
    virtual std::shared_ptr<HostWindowsCursorStream> makeWindowsCursor(std::uint16_t generation) = 0;
    // An audio run whose packets carry `generation` and go to `connection`.
    virtual std::shared_ptr<HostAudioCapture> makeAudioCapture(std::shared_ptr<WebSocketConnection> connection,
                                                               std::uint16_t generation) = 0;
};

}  // namespace orvanta::host
