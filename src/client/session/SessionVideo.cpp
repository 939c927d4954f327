#include "client/session/SessionVideo.h"

#include <utility>

namespace orvanta::client {

void SessionVideo::begin(std::weak_ptr<SessionVideo> self) {
    if (!makeAssembler) return;
    auto assembler = makeAssembler();
    if (!assembler) return;
    const std::uint64_t attempt = attempt_;
    // Each event checks that its attempt is still the current one: an earlier attempt's changes nothing.
    const auto current = [self, attempt]() -> std::shared_ptr<SessionVideo> {
        auto video = self.lock();
        return video && video->attempt_ == attempt ? video : nullptr;
    };
    assembler->onFrame = [current, attempt](std::shared_ptr<const VideoSample> sample, protocol::Ack ack) {
        if (auto video = current()) video->frameAssembled(std::move(sample), ack, attempt);
    };
    assembler->onNeedFlush = [current] {
        if (auto video = current()) video->flushDisplay();
    };
    assembler->onNeedKeyframe = [current] {
        if (auto video = current()) video->link_.keyframeAwaited();
    };
    assembler->onConfig = [current](int width, int height) {
        if (auto video = current()) video->configured(width, height);
    };
    publishPart(link_, assembler_, std::move(assembler));
}

void SessionVideo::receive(base::Bytes message) {
    if (assembler_) assembler_->receive(std::move(message));
}

void SessionVideo::flushStream() {
    if (assembler_) assembler_->flush();
}

void SessionVideo::end() {
    ++attempt_;
    if (!assembler_) return;
    assembler_->onFrame = nullptr;
    assembler_->onNeedKeyframe = nullptr;
    assembler_->onNeedFlush = nullptr;
    assembler_->onConfig = nullptr;
    assembler_->flush();
    flushDisplay();
    publishPart(link_, assembler_, std::shared_ptr<MediaAssembler>());
}

// A frame counts (state, sync, acknowledgement, onFrame) only once the display took it.
void SessionVideo::frameAssembled(std::shared_ptr<const VideoSample> sample, protocol::Ack ack, std::uint64_t attempt) {
    if (!link_.stage().welcomed) return;
    if (auto display = display_.lock()) {
        if (!display->display(sample, link_.videoDelay()) || attempt_ != attempt) return;
    }
    link_.frameShown(*sample);
    if (onFrame) onFrame(std::move(sample));
    if (attempt_ == attempt) link_.sendControl(ack);
}

void SessionVideo::configured(int width, int height) {
    if (assembler_) {
        if (auto streamGeneration = assembler_->currentGeneration()) link_.streamConfigured(*streamGeneration);
    }
    publishPart(link_, streamSize_, StreamSize{static_cast<double>(width), static_cast<double>(height)});
}

void SessionVideo::flushDisplay() {
    if (auto display = display_.lock()) display->flush();
}

}  // namespace orvanta::client
