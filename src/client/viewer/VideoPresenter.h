// The video surface's display, free of Qt. It takes each sample without waiting for its decode, so
// the session acknowledges at once; a decoder on a thread of its own turns the samples into
// pictures, which are held for the video delay in force so that they meet their sound; painting
// takes the newest due picture, older ones are dropped. A decoder that fails, or falls behind so
// that its queue fills, takes the failure path: all dropped, a keyframe awaited, one report.
// Used on the main executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Clock.h"
#include "base/Executor.h"
#include "client/session/AudioSync.h"
#include "client/session/SessionMedia.h"
#include "client/viewer/VideoDecoder.h"

namespace orvanta::base {
class DispatchQueue;
}

namespace orvanta::client {

// A decoded picture with the uptime (µs) its sample was handed over, for latency figures.
struct TimedPicture {
    Picture picture;
    std::uint64_t receivedMicros = 0;
};

class VideoPresenter final : public VideoDisplay {
public:
    // Samples taken and not yet decoding. A busy spell of the main thread hands over what arrived
    // meanwhile in one burst, and the decoder's thread may be kept waiting on a loaded machine:
    // 16 at 60 a second lets either pass, and is a quarter second behind, when the host would
    // find its pictures stalled.
    static constexpr std::size_t kMaxQueuedSamples = 16;
    // Half a second at 60 pictures a second: more than any delay a user can choose.
    static constexpr std::size_t kMaxHeldPictures = 30;

    // Decodes on a queue of its own.
    VideoPresenter(base::Executor& main, const base::Clock& clock);
    // Decodes on `decoding`, a serial executor that runs none of the presenter's other work.
    VideoPresenter(base::Executor& main, const base::Clock& clock, base::Executor& decoding);
    // No report and no picture comes after; a decode in progress on the own queue is waited for.
    ~VideoPresenter() override;
    VideoPresenter(const VideoPresenter&) = delete;
    VideoPresenter& operator=(const VideoPresenter&) = delete;

    // Queues the sample for decoding. False, after the failure path, when the decoder has failed
    // and the main thread has not yet heard, or when its queue is full.
    bool display(std::shared_ptr<const VideoSample> sample, base::Micros delay) override;
    // Drops what is queued, decoded or held; the next sample decoded must be a keyframe.
    void flush() override;

    // The newest picture due for painting, once.
    std::optional<TimedPicture> takePicture();
    bool hasPictureDue() const { return due_.has_value(); }
    std::size_t heldPictures() const { return held_.count(); }
    std::size_t queuedSamples() const;
    // Decoded pictures that were never painted: overtaken by a newer one, or held past the bound.
    std::uint64_t droppedPictures() const { return dropped_; }

    // A picture became due: paint. Set after construction.
    std::function<void()> onPictureDue;
    // The decoder failed or fell behind; the display has already flushed itself.
    std::function<void(const DecodeError&)> onFailure;

private:
    struct Decoding;
    struct Decoded;

    VideoPresenter(base::Executor& main, const base::Clock& clock, std::unique_ptr<base::DispatchQueue> ownQueue);
    void collect();
    void handleFailure();
    // True when the picture became due at once.
    bool hold(TimedPicture picture, base::Micros delay);
    void releaseDue();
    void scheduleRelease();
    void makeDue(TimedPicture picture);

    base::Executor& main_;
    const base::Clock& clock_;
    std::unique_ptr<base::DispatchQueue> ownQueue_;
    base::Executor& decodingQueue_;
    std::shared_ptr<Decoding> decoding_;
    // Checked by each task posted to the main executor: the presenter is gone once it expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>();
    DelayLine<TimedPicture> held_;
    std::optional<TimedPicture> due_;
    base::TaskHandle release_;
    bool releaseScheduled_ = false;
    bool handlingFailure_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace orvanta::client
