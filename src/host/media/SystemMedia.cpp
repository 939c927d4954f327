#include "host/media/SystemMedia.h"

#include "base/Allocator.h"
#include "host/media/AudioPacketSender.h"

namespace orvanta::host {

// A capture's end waits for its frame thread, which may itself be waiting to hand an encoded frame
// to the controller's queue, where the controller lets go of its captures: the last reference is
// dropped on the release queue instead, and what the capture freed goes back to the system at
// once, not to the next run.
std::shared_ptr<HostCapture> SystemMedia::makeCapture(DeviceKind kind) {
    auto capture = Capture::create(kind, parts_.capture);
    auto* view = capture.get();
    return {view, [capture = std::move(capture), &release = *parts_.releaseQueue](HostCapture*) mutable {
                release.async([capture = std::move(capture)]() mutable {
                    capture.reset();
                    base::releaseFreeMemory();
                });
            }};
}

std::shared_ptr<HostEncoder> SystemMedia::makeEncoder(std::int64_t width, std::int64_t height) {
    return std::make_shared<Encoder>(width, height, parts_.log, EncoderTuning{}, gate_);
}

std::shared_ptr<HostWindowsCursorStream> SystemMedia::makeWindowsCursor(std::uint16_t generation) {
    return WindowsCursorStream::create(generation, *parts_.cursorQueue, *parts_.cursorSampleQueue,
                                       parts_.cursorSampler);
}

// Packets arrive on the capture's queue one at a time, so the sender needs no lock.
std::shared_ptr<HostAudioCapture> SystemMedia::makeAudioCapture(std::shared_ptr<WebSocketConnection> connection,
                                                                std::uint16_t generation) {
    auto capture = AudioCapture::create(parts_.audioSource(), *parts_.audioQueue, parts_.log);
    capture->onPacket = [sender = std::make_shared<AudioPacketSender>(std::move(connection), generation)](
                            base::Bytes packet, std::uint64_t ptsMicros, bool discontinuity) {
        sender->send(std::move(packet), ptsMicros, discontinuity);
    };
    return capture;
}

}  // namespace orvanta::host
