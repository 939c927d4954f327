#include "client/viewer/VideoPresenter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client/session/SessionVideo.h"
#include "support/HostVideoStream.h"
#include "support/ManualExecutor.h"
#include "support/TestPictures.h"

namespace orvanta::client {
namespace {

using namespace std::chrono_literals;

const testing::HostVideoStream& stream() {
    static const auto encoded = [] {
        std::vector<std::vector<std::uint32_t>> pictures;
        for (std::size_t i = 0; i < VideoPresenter::kMaxHeldPictures + 4; ++i)
            pictures.push_back(testing::testPicture(160, 96, static_cast<int>(i)));
        return testing::encodeAsHost(pictures, 160, 96);
    }();
    return encoded;
}

// Each sample's picture as a decoder of its own gives it, for telling painted pictures apart.
const std::vector<Picture>& references() {
    static const auto pictures = [] {
        std::vector<Picture> decoded;
        VideoDecoder decoder;
        for (const auto& sample : stream().samples) decoded.push_back(**decoder.decode(*sample));
        return decoded;
    }();
    return pictures;
}

bool sameLuma(const Picture& a, const Picture& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int row = 0; row < a.height(); ++row) {
        if (!std::equal(a.plane(0) + row * a.stride(0), a.plane(0) + row * a.stride(0) + a.width(),
                        b.plane(0) + row * b.stride(0)))
            return false;
    }
    return true;
}

// The index of the sample whose picture this is; -1 for none.
int sampleOf(const Picture& picture) {
    const auto& all = references();
    const auto found = std::ranges::find_if(all, [&](const Picture& p) { return sameLuma(p, picture); });
    return found == all.end() ? -1 : static_cast<int>(found - all.begin());
}

// The decoder's thread played by a manual executor, so that the test says when it decodes.
struct PresenterTest : ::testing::Test {
    testing::ManualExecutor main;
    testing::ManualExecutor decoding;
    VideoPresenter presenter{main, main.clock(), decoding};
    int due = 0;
    std::vector<DecodeError> failures;

    PresenterTest() {
        presenter.onPictureDue = [this] { ++due; };
        presenter.onFailure = [this](const DecodeError& error) { failures.push_back(error); };
    }
    bool show(std::size_t index, base::Micros delay = {}) {
        return presenter.display(stream().samples.at(index), delay);
    }
    // The decoder takes what is queued, and the main thread what the decoder made.
    void decodeAndCollect() {
        decoding.runUntilIdle();
        main.runUntilIdle();
    }
    int takenSample() {
        auto taken = presenter.takePicture();
        return taken ? sampleOf(taken->picture) : -1;
    }
};

TEST_F(PresenterTest, HoldsEachPictureForExactlyTheVideoDelayFromItsHandOver) {
    ASSERT_TRUE(show(0, 100ms));
    main.advance(40ms);
    ASSERT_TRUE(show(1, 100ms));
    decoding.runUntilIdle();
    main.advance(59ms);
    EXPECT_FALSE(presenter.hasPictureDue()) << "nothing before its delay has passed";
    main.advance(1ms);
    ASSERT_TRUE(presenter.hasPictureDue());
    EXPECT_EQ(presenter.takePicture()->receivedMicros, main.nowMicros() - 100'000);
    main.advance(40ms);
    EXPECT_EQ(presenter.takePicture()->receivedMicros, main.nowMicros() - 100'000);
    EXPECT_EQ(due, 2);

    // With no delay a picture is due as soon as it is decoded, without a timer.
    ASSERT_TRUE(show(2));
    decodeAndCollect();
    EXPECT_EQ(takenSample(), 2);
    EXPECT_EQ(due, 3);
}

TEST_F(PresenterTest, OnlyTheNewestDecodedPictureWaitsForPaint) {
    for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(show(i));
    decodeAndCollect();
    EXPECT_EQ(due, 1) << "one paint for the pictures collected together";
    EXPECT_EQ(takenSample(), 4);
    EXPECT_FALSE(presenter.takePicture());
    EXPECT_EQ(presenter.droppedPictures(), 4u);

    // Held pictures are bounded too, whatever the delay.
    presenter.flush();
    for (std::size_t i = 0; i < stream().samples.size(); ++i) {
        ASSERT_TRUE(show(i, 10s));
        decoding.runUntilIdle();
    }
    main.runUntilIdle();
    EXPECT_EQ(presenter.heldPictures(), VideoPresenter::kMaxHeldPictures);
    EXPECT_EQ(presenter.droppedPictures(), 4u + stream().samples.size() - VideoPresenter::kMaxHeldPictures);
}

TEST_F(PresenterTest, FlushVoidsWhatIsQueuedOrHeldAndTheDecoderWaitsForAKeyframe) {
    ASSERT_TRUE(show(0, 100ms));
    decoding.runUntilIdle();
    ASSERT_TRUE(show(1));
    presenter.flush();
    decodeAndCollect();
    main.advance(200ms);
    EXPECT_FALSE(presenter.hasPictureDue());
    EXPECT_EQ(due, 0);

    ASSERT_TRUE(show(2)) << "taken; the decoder finds it needs a keyframe";
    decodeAndCollect();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, DecodeError::Kind::awaitingKeyframe);
    EXPECT_TRUE(show(0));
    EXPECT_TRUE(show(1));
    decodeAndCollect();
    EXPECT_EQ(takenSample(), 1);
}

// A failure the decoder found is reported once: by the next hand-over when that comes first, and
// not again by the report the decoder posted.
TEST_F(PresenterTest, ADecodeErrorFlushesAndReportsOnce) {
    const struct {
        const char* name;
        bool handOverFirst;
    } cases[] = {{"reported by the decoder", false}, {"seen by the next hand-over", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        ASSERT_TRUE(show(0));
        decodeAndCollect();
        ASSERT_TRUE(show(1, 50ms));
        auto corrupt = std::make_shared<VideoSample>(*stream().samples[2]);
        corrupt->avcc = testing::damagedSlices(corrupt->avcc);
        EXPECT_TRUE(presenter.display(corrupt, {})) << "taken before it is decoded";
        decoding.runUntilIdle();
        if (c.handOverFirst) {
            EXPECT_FALSE(show(3));
        }
        main.runUntilIdle();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].kind == DecodeError::Kind::invalidData ||
                    failures[0].kind == DecodeError::Kind::corruptPicture);
        EXPECT_FALSE(presenter.hasPictureDue());
        EXPECT_EQ(presenter.heldPictures(), 0u);
        ASSERT_TRUE(show(0)) << "a keyframe recovers";
        decodeAndCollect();
        EXPECT_EQ(takenSample(), 0);
        EXPECT_EQ(failures.size(), 1u);
    }
}

// ---- The session's frames through the display

// The session as the video hand-off sees it: what it counted and acknowledged.
struct RecordingLink final : VideoLink {
    std::vector<std::uint32_t> shown, acked;
    SessionStage stage() const override { return {.welcomed = true, .hasControlChannel = true}; }
    void sendControl(protocol::ControlMessage message) override {
        if (const auto* ack = message.as<protocol::Ack>()) acked.push_back(ack->seq);
    }
    void partChanged() override {}
    base::Micros videoDelay() const override { return {}; }
    void frameShown(const VideoSample& sample) override { shown.push_back(sample.seq); }
    void keyframeAwaited() override {}
    void streamConfigured(std::uint16_t) override {}
};

// Hands the stream's samples on as the stream assembler does, dropping frames that need earlier
// ones while the display waits for a keyframe.
struct GatingAssembler final : MediaAssembler {
    bool awaitingKeyframe = false;
    void receive(base::Bytes) override {}
    void flush() override {}
    bool notifyRendererFailed() override { return !std::exchange(awaitingKeyframe, true); }
    std::optional<std::uint16_t> currentGeneration() const override { return 1; }
    void frame(std::size_t index) {
        const auto& sample = stream().samples.at(index);
        if (awaitingKeyframe && !sample->keyframe) return;
        if (sample->keyframe) awaitingKeyframe = false;
        onFrame(sample, protocol::Ack{1, sample->seq, 0});
    }
};

// The session's video wired to a presenter as the video surface wires it.
struct FramePath {
    explicit FramePath(std::shared_ptr<VideoPresenter> display) : presenter(std::move(display)) {
        video->makeAssembler = [this] { return assembler; };
        video->begin(video);
        video->bindVideoDisplay(presenter);
        presenter->onPictureDue = [this] { ++due; };
        presenter->onFailure = [this](const DecodeError& error) {
            failures.push_back(error.kind);
            if (video->videoDisplayFailed()) ++keyframeRequests;
        };
    }

    RecordingLink link;
    std::shared_ptr<GatingAssembler> assembler = std::make_shared<GatingAssembler>();
    std::shared_ptr<SessionVideo> video = std::make_shared<SessionVideo>(link);
    std::shared_ptr<VideoPresenter> presenter;
    int due = 0;
    std::vector<DecodeError::Kind> failures;
    int keyframeRequests = 0;
};

std::vector<std::uint32_t> seqs(std::size_t from, std::size_t to) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(stream().samples[i]->seq);
    return out;
}

// The main thread is held busy (its executor does not run) while frames arrive: each is taken and
// acknowledged in order at once, the decoder on its own thread keeps up, and painting later finds
// the newest picture.
TEST(VideoPathTest, FramesAreAcknowledgedInOrderWhileTheMainThreadIsBusy) {
    testing::ManualExecutor main;
    FramePath path(std::make_shared<VideoPresenter>(main, main.clock()));
    constexpr std::size_t kFrames = VideoPresenter::kMaxQueuedSamples;
    for (std::size_t i = 0; i < kFrames; ++i) path.assembler->frame(i);
    EXPECT_EQ(path.link.acked, seqs(0, kFrames));
    EXPECT_EQ(path.link.shown, seqs(0, kFrames));
    EXPECT_EQ(path.due, 0) << "arrivals do no picture work on the main thread";

    // The main thread free again, painting as pictures become due.
    std::vector<int> painted;
    ASSERT_TRUE(main.runUntil([&] {
        if (auto picture = path.presenter->takePicture()) painted.push_back(sampleOf(picture->picture));
        return !painted.empty() && painted.back() == static_cast<int>(kFrames - 1);
    })) << "the newest picture is painted last";
    EXPECT_TRUE(std::ranges::is_sorted(painted)) << "never an older picture after a newer one";
    EXPECT_TRUE(path.failures.empty());
}

TEST(VideoPathTest, ADecoderThatFallsBehindTakesTheFailurePathOncePerWait) {
    testing::ManualExecutor main;
    testing::ManualExecutor decoding;  // held: the decoder is behind
    FramePath path(std::make_shared<VideoPresenter>(main, main.clock(), decoding));
    constexpr std::size_t kQueued = VideoPresenter::kMaxQueuedSamples;
    for (std::size_t i = 0; i <= kQueued + 1; ++i) path.assembler->frame(i);
    EXPECT_EQ(path.link.acked, seqs(0, kQueued)) << "a full queue takes no more";
    EXPECT_EQ(path.failures, std::vector{DecodeError::Kind::fellBehind});
    EXPECT_EQ(path.keyframeRequests, 1);
    EXPECT_EQ(path.presenter->queuedSamples(), 0u);

    decoding.runUntilIdle();
    main.runUntilIdle();
    EXPECT_FALSE(path.presenter->hasPictureDue()) << "what was queued before the flush is void";
    EXPECT_EQ(path.failures.size(), 1u);

    // The host's answer: a keyframe, which the decoder takes from a fresh start.
    path.assembler->frame(0);
    path.assembler->frame(1);
    decoding.runUntilIdle();
    main.runUntilIdle();
    EXPECT_EQ(path.link.acked.size(), kQueued + 2);
    ASSERT_TRUE(path.presenter->hasPictureDue());
    EXPECT_EQ(sampleOf(path.presenter->takePicture()->picture), 1);
    EXPECT_EQ(path.keyframeRequests, 1);
}

// Gone with work still queued on its thread and reports posted to the main thread: nothing of it
// runs afterwards.
TEST(VideoPathTest, DestroyedWhileDecodingItReportsNothingAfterwards) {
    testing::ManualExecutor main;
    int due = 0;
    {
        VideoPresenter presenter(main, main.clock());
        presenter.onPictureDue = [&] { ++due; };
        for (std::size_t i = 0; i < VideoPresenter::kMaxQueuedSamples; ++i)
            ASSERT_TRUE(presenter.display(stream().samples[i], {}));
    }
    main.runUntilIdle();
    EXPECT_EQ(due, 0);
}

}  // namespace
}  // namespace orvanta::client
