// H.264 for the video channel: libx264, tuned for latency (no B-frames, no look-ahead, one output
// per input), its bit rate changeable while it runs. Access units leave as 4-byte big-endian
// length-prefixed NAL units; SPS and PPS are reported apart, once per change. x264 is called
// directly, not through libavcodec, because only its own interface takes the capture's news of
// what stayed the same: those macroblocks are skipped without being searched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/Bytes.h"
#include "host/media/PixelBuffer.h"

namespace orvanta::host {

// x264 speed settings. bench/video_pipeline.cpp encodes 1080p desktop pictures at two threads on
// two cores (a busy machine, median of four runs): "ultrafast" (kept High profile, below) 8.8 ms
// a frame, p95 13.1 ms; "superfast" 11.5 ms, p95 15.3 ms; "veryfast" p95 18-20 ms, over the
// 16.7 ms a frame has at 60 per second. So "ultrafast", with a slice thread for every core the
// process may run on up to four: on a busy 8-core machine a scrolling 1080p frame took 8.1 ms
// (p95 13.0 ms) with four, 9.4 ms (p95 15.7 ms) with two.
struct EncoderTuning {
    static constexpr int kMaxThreads = 4;
    // The cores this process may run on (its affinity, not the machine's count), at most kMaxThreads.
    static int availableThreads();

    const char* preset = "ultrafast";
    int threads = availableThreads();
};

// What the video sender adjusts on the encoder.
class BitRateControl {
public:
    virtual ~BitRateControl() = default;
    virtual std::int64_t initialBitRate() const = 0;
    // Applied before the encoder's next frame.
    virtual void setPendingBitRate(std::int64_t rate) = 0;
};

// Whether encoders may still hand their outputs on. Closed once, when the host shuts down: an
// output being handed on (which waits for the controller's queue) finishes first.
class EncoderOutputGate {
public:
    template <class Hand>
    void pass(Hand&& hand) {
        std::lock_guard guard(mutex_);
        if (open_) hand();
    }
    void close() {
        std::lock_guard guard(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
};

// What the controller asks of a pipeline run's encoder; the sender steps its bit rate through
// the BitRateControl side. Tests hand the controller a fake.
class HostEncoder : public BitRateControl {
public:
    using ParametersHandler = std::function<void(base::Bytes sps, base::Bytes pps)>;
    using EncodedHandler = std::function<void(base::Bytes avcc, bool isKey, std::uint64_t ptsMicros)>;

    // Under the encoder's lock: the next frame becomes a keyframe, unless the encoder is invalidated.
    virtual void forceKeyframe() = 0;
    // Any thread, never waiting for the codec: later outputs are dropped.
    virtual void invalidate() = 0;
    // Opens the codec; blocks for seconds at worst, so never on the controller's queue. False
    // leaves the encoder unusable.
    virtual bool start() = 0;
    // From the capture's frame queue; the outputs are called back on that thread, in order.
    virtual void encode(const std::shared_ptr<const PixelBuffer>& picture, std::uint64_t ptsMicros) = 0;
    virtual std::int64_t width() const = 0;
    virtual std::int64_t height() const = 0;
    // Set before frames arrive. Parameters come only when they differ from the previous ones. The
    // encoded handler waits for the controller's queue, so it is never called under a lock that
    // forceKeyframe or invalidate take.
    virtual void setParametersHandler(ParametersHandler handler) = 0;
    virtual void setEncodedHandler(EncodedHandler handler) = 0;
};

class Encoder final : public HostEncoder {
public:
    using LogSink = std::function<void(std::string_view)>;

    static constexpr int kFramesPerSecond = 60;
    static constexpr int kKeyframeInterval = 600;

    // The starting rate for a size: 0.35 bits per pixel at 60 frames per second, within 12 and 72 Mbit/s.
    static std::int64_t initialBitRate(std::int64_t width, std::int64_t height);
    // Bytes allowed in any half second for a rate: 1.5 times the rate.
    static std::int64_t dataRateLimitBytes(std::int64_t rate) { return rate * 3 / 32; }

    // Outputs pass `gate` when there is one.
    Encoder(std::int64_t width, std::int64_t height, LogSink log = {}, EncoderTuning tuning = {},
            std::shared_ptr<EncoderOutputGate> gate = nullptr);
    ~Encoder() override;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Opens the codec. False (and the encoder stays unusable) for a size the encoder cannot take
    // or a codec that fails to open.
    bool start() override;
    // From the capture's frame queue. Outputs are called back on this thread, in order. The
    // picture's `changed` area, when known, says what differs from the picture given before it.
    void encode(const std::shared_ptr<const PixelBuffer>& picture, std::uint64_t ptsMicros) override;
    // Any thread. Outputs in flight are ignored, later frames dropped; the codec is closed off the
    // caller's thread once a submission in progress ends.
    void invalidate() override;
    // Any thread: the next frame is an IDR picture.
    void forceKeyframe() override;
    // Any thread: applied before the next frame.
    void setPendingBitRate(std::int64_t rate) override;

    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::int64_t initialBitRate() const override { return initialBitRate(width_, height_); }
    bool failed() const;

    // Set before frames arrive. Never called while the encoder's lock is held.
    EncodedHandler onEncoded;
    ParametersHandler onParameters;
    void setParametersHandler(ParametersHandler handler) override { onParameters = std::move(handler); }
    void setEncodedHandler(EncodedHandler handler) override { onEncoded = std::move(handler); }

private:
    struct Session;

    void applyBitRate(Session& session, std::int64_t rate);
    bool submit(Session& session, const PixelBuffer& picture, std::uint64_t ptsMicros, bool forceKey);
    void reportParameters(const Session& session);
    void markFailed(std::string_view line);
    void log(std::string_view line) const;

    const std::int64_t width_;
    const std::int64_t height_;
    const LogSink log_;
    const EncoderTuning tuning_;
    const std::shared_ptr<EncoderOutputGate> gate_;

    mutable std::mutex lock_;  // guards the fields below; never held across codec calls or callbacks
    std::shared_ptr<Session> session_;
    bool forceNext_ = true;
    bool failed_ = false;
    bool invalidated_ = false;
    std::optional<std::int64_t> pendingBitRate_;

    // Touched only by the submitting thread.
    std::optional<base::Bytes> lastSPS_;
    std::optional<base::Bytes> lastPPS_;
    // A picture was dropped since the last one submitted: what changed since then is unknown.
    bool skipped_ = false;
};

}  // namespace orvanta::host
