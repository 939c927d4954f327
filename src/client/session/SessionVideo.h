// The session's video hand-off: each attempt's stream assembler fed with the media channel's video,
// and its samples passed to the bound display, with the picture delay the audio asks for, before
// the session counts and acknowledges them. The video surface binds here. Used on the main executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/Bytes.h"
#include "base/Clock.h"
#include "client/session/SessionLink.h"
#include "client/session/SessionMedia.h"

namespace orvanta::client {

struct StreamSize {
    double width = 0;
    double height = 0;
    bool operator==(const StreamSize&) const = default;
};

// What the video hand-off asks of the session beyond what every part asks.
class VideoLink : public SessionLink {
public:
    // How long pictures are held back so that they meet their sound.
    virtual base::Micros videoDelay() const = 0;
    // The display took a sample of the current attempt.
    virtual void frameShown(const VideoSample& sample) = 0;
    // The stream waits for a keyframe.
    virtual void keyframeAwaited() = 0;
    // The video switched to stream generation `gen`.
    virtual void streamConfigured(std::uint16_t gen) = 0;
};

class SessionVideo final : public VideoSource {
public:
    explicit SessionVideo(VideoLink& link) : link_(link) {}
    SessionVideo(const SessionVideo&) = delete;
    SessionVideo& operator=(const SessionVideo&) = delete;

    // A new assembler for each connection attempt; none means video is dropped.
    std::function<std::shared_ptr<MediaAssembler>()> makeAssembler;
    // A sample the display took (or that went without a display), after the session counted it.
    std::function<void(std::shared_ptr<const VideoSample>)> onFrame;

    StreamSize streamSize() const { return streamSize_; }
    const std::shared_ptr<MediaAssembler>& assembler() const { return assembler_; }

    // A new attempt: a fresh assembler, whose events reach this hand-off through `self` (a handle
    // that keeps the session alive while one runs) until end().
    void begin(std::weak_ptr<SessionVideo> self);
    // One media-channel message that is not audio.
    void receive(base::Bytes message);
    // Drops the stream state; video waits for the next configuration.
    void flushStream();
    // The attempt ended: the assembler is let go and what the display holds is dropped.
    void end();

    // VideoSource.
    void bindVideoDisplay(std::weak_ptr<VideoDisplay> display) override { display_ = std::move(display); }
    void unbindVideoDisplay() override { display_.reset(); }
    bool videoDisplayFailed() override { return assembler_ && assembler_->notifyRendererFailed(); }

private:
    void frameAssembled(std::shared_ptr<const VideoSample> sample, protocol::Ack ack, std::uint64_t attempt);
    void configured(int width, int height);
    void flushDisplay();

    VideoLink& link_;
    std::shared_ptr<MediaAssembler> assembler_;
    std::weak_ptr<VideoDisplay> display_;
    StreamSize streamSize_{2560, 1080};
    // Counts the attempts ended, so that an event of an earlier one finds itself stale.
    std::uint64_t attempt_ = 0;
};

}  // namespace orvanta::client
