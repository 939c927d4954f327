#include "client/viewer/VideoPresenter.h"

#include "base/DispatchQueue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace orvanta::client {

namespace {

constexpr const char* kDecodingQueueLabel = "video.decode";

}  // namespace

struct VideoPresenter::Decoded {
    TimedPicture picture;
    base::Micros delay{0};
};

// What the main thread and the decoding thread share. The decoder and the flush it last started
// over after belong to the decoding thread; the rest is guarded by the mutex.
struct VideoPresenter::Decoding {
    VideoDecoder decoder;
    std::uint64_t decoderEpoch = 0;

    std::mutex mutex;
    std::uint64_t epoch = 0;  // moves on with each flush: work queued before it is void
    std::size_t queued = 0;
    // Set when the decoder failed or fell behind; the failure path clears it by flushing.
    std::optional<DecodeError> failure;
    std::deque<Decoded> decoded;  // for the main thread to collect
    std::uint64_t dropped = 0;
    bool collectPosted = false;
    bool closed = false;
    // Posts one collection to the main thread; set before any decode is queued, called only while
    // the presenter is open.
    std::function<void()> postCollect;

    // Decoding thread.
    void decode(const VideoSample& sample, std::uint64_t sampleEpoch, std::uint64_t received, base::Micros delay) {
        {
            std::lock_guard lock(mutex);
            if (closed || sampleEpoch != epoch || failure) return;
            --queued;
        }
        if (sampleEpoch != decoderEpoch) {
            decoder.flush();
            decoderEpoch = sampleEpoch;
        }
        auto result = decoder.decode(sample);
        std::lock_guard lock(mutex);
        if (closed || sampleEpoch != epoch) return;
        if (!result) {
            failure = result.error();
        } else if (*result) {
            decoded.push_back({{std::move(**result), received}, delay});
            for (; decoded.size() > kMaxHeldPictures; ++dropped) decoded.pop_front();
        } else {
            return;
        }
        if (!std::exchange(collectPosted, true)) postCollect();
    }
};

VideoPresenter::VideoPresenter(base::Executor& main, const base::Clock& clock)
    : VideoPresenter(main, clock, std::make_unique<base::DispatchQueue>(kDecodingQueueLabel)) {}

VideoPresenter::VideoPresenter(base::Executor& main, const base::Clock& clock,
                               std::unique_ptr<base::DispatchQueue> ownQueue)
    : VideoPresenter(main, clock, *ownQueue) {
    ownQueue_ = std::move(ownQueue);
}

VideoPresenter::VideoPresenter(base::Executor& main, const base::Clock& clock, base::Executor& decoding)
    : main_(main), clock_(clock), decodingQueue_(decoding), decoding_(std::make_shared<Decoding>()) {
    decoding_->postCollect = [this, alive = std::weak_ptr<int>(alive_)] {
        main_.async([this, alive] {
            if (alive.lock()) collect();
        });
    };
}

VideoPresenter::~VideoPresenter() {
    {
        std::lock_guard lock(decoding_->mutex);
        decoding_->closed = true;
    }
    release_.cancel();
    ownQueue_.reset();
}

bool VideoPresenter::display(std::shared_ptr<const VideoSample> sample, base::Micros delay) {
    const std::uint64_t received = clock_.uptimeMicros();
    std::uint64_t epoch = 0;
    bool failed = false;
    {
        std::lock_guard lock(decoding_->mutex);
        if (!decoding_->failure && decoding_->queued >= kMaxQueuedSamples)
            decoding_->failure = DecodeError{DecodeError::Kind::fellBehind, static_cast<int>(decoding_->queued)};
        failed = decoding_->failure.has_value();
        if (!failed) {
            ++decoding_->queued;
            epoch = decoding_->epoch;
        }
    }
    if (failed) {
        handleFailure();
        return false;
    }
    decodingQueue_.async([decoding = decoding_, sample = std::move(sample), epoch, received, delay] {
        decoding->decode(*sample, epoch, received, delay);
    });
    return true;
}

void VideoPresenter::flush() {
    std::deque<Decoded> dropped;
    {
        std::lock_guard lock(decoding_->mutex);
        ++decoding_->epoch;
        decoding_->queued = 0;
        decoding_->failure.reset();
        dropped.swap(decoding_->decoded);
    }
    held_.removeAll();
    due_.reset();
    release_.cancel();
    releaseScheduled_ = false;
}

std::optional<TimedPicture> VideoPresenter::takePicture() { return std::exchange(due_, std::nullopt); }

std::size_t VideoPresenter::queuedSamples() const {
    std::lock_guard lock(decoding_->mutex);
    return decoding_->queued;
}

void VideoPresenter::collect() {
    std::deque<Decoded> decoded;
    bool failed = false;
    {
        std::lock_guard lock(decoding_->mutex);
        decoding_->collectPosted = false;
        decoded.swap(decoding_->decoded);
        dropped_ += std::exchange(decoding_->dropped, 0);
        failed = decoding_->failure.has_value();
    }
    if (failed) return handleFailure();
    bool becameDue = false;
    for (auto& item : decoded) becameDue = hold(std::move(item.picture), item.delay) || becameDue;
    if (becameDue && onPictureDue) onPictureDue();
}

// The report comes once per failure: a failure seen again while it is being handled, or after the
// flush that ends it, finds nothing to do.
void VideoPresenter::handleFailure() {
    if (handlingFailure_) return;
    std::optional<DecodeError> failure;
    {
        std::lock_guard lock(decoding_->mutex);
        failure = decoding_->failure;
    }
    if (!failure) return;
    handlingFailure_ = true;
    flush();
    const std::weak_ptr<int> alive = alive_;
    if (onFailure) onFailure(*failure);
    if (alive.lock()) handlingFailure_ = false;
}

// Due times never go backwards, so a picture handed over without delay still waits for those held
// before it.
bool VideoPresenter::hold(TimedPicture picture, base::Micros delay) {
    if (delay.count() <= 0 && held_.isEmpty()) {
        makeDue(std::move(picture));
        return true;
    }
    const std::uint64_t received = picture.receivedMicros;
    held_.push(std::move(picture), received, static_cast<std::uint64_t>(std::max<std::int64_t>(delay.count(), 0)));
    for (; held_.count() > kMaxHeldPictures; ++dropped_) held_.popFirst();
    scheduleRelease();
    return false;
}

void VideoPresenter::scheduleRelease() {
    if (releaseScheduled_ || held_.isEmpty()) return;
    const std::uint64_t now = clock_.uptimeMicros();
    const std::uint64_t due = *held_.nextDue();
    releaseScheduled_ = true;
    release_ = main_.asyncAfter(base::Micros(due > now ? due - now : 0), [this] {
        releaseScheduled_ = false;
        releaseDue();
    });
}

void VideoPresenter::releaseDue() {
    auto due = held_.popDue(clock_.uptimeMicros());
    if (!due.empty()) {
        dropped_ += due.size() - 1;
        makeDue(std::move(due.back()));
        if (onPictureDue) onPictureDue();
    }
    scheduleRelease();
}

void VideoPresenter::makeDue(TimedPicture picture) {
    if (due_) ++dropped_;
    due_ = std::move(picture);
}

}  // namespace orvanta::client
