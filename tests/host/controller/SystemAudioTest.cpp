// System audio on its own, on virtual time: the coordinator's wish, connection and publishing are
// fakes. The coordinator's side is HostControllerAudioTest's.
#include <gtest/gtest.h>

#include "HostControllerHarness.h"
#include "host/controller/SystemAudio.h"

namespace orvanta::testing {
namespace {

// The executors, connections and fakes of the controller's harness; no controller is made.
class SystemAudioTest : public HostControllerTest {
protected:
    void SetUp() override {
        mediaLink = link();
        audio->wanted = [this] { return wanted; };
        audio->connection = [this] { return connection; };
        audio->publishSending = [this](bool sending) { published.push_back(sending); };
        audio->log = [this](std::string_view line) { logs.emplace_back(line); };
    }
    void TearDown() override {
        audio.reset();
        mediaLink = {};
        HostControllerTest::TearDown();
    }

    FakeHostMedia& media() { return *fakes.media; }
    void settle() { queue.runUntilIdle(); }

    // The running capture fails; refreshes then wait `seconds` before a new one starts.
    void failAndExpectRetryAfter(int failure, std::uint64_t seconds) {
        const std::size_t made = media().audioCaptures.size();
        media().audio()->fail("server gone");
        settle();
        EXPECT_TRUE(media().audio()->stopped);
        EXPECT_EQ(published.back(), false);
        EXPECT_TRUE(logged("audio capture failed (" + std::to_string(failure) + "): server gone; retry in " +
                           std::to_string(seconds) + "s"));
        queue.advance(std::chrono::seconds(seconds) - std::chrono::microseconds(1));
        audio->refresh();
        EXPECT_EQ(media().audioCaptures.size(), made);
        queue.advance(std::chrono::microseconds(1));
        audio->refresh();
        EXPECT_EQ(media().audioCaptures.size(), made + 1);
    }

    LinkedConnection mediaLink;
    std::shared_ptr<host::WebSocketConnection>& connection = mediaLink.connection;
    bool wanted = true;
    std::vector<bool> published;
    std::shared_ptr<host::SystemAudio> audio = std::make_shared<host::SystemAudio>(queue, queue.clock(), fakes.media);
};

TEST_F(SystemAudioTest, ARunStartsOnTheMediaConnectionAndStopsWhenNoLongerWanted) {
    audio->refresh();
    ASSERT_EQ(media().audioCaptures.size(), 1u);
    EXPECT_EQ(media().audio()->connection, connection);
    EXPECT_TRUE(published.empty());
    media().audio()->finishStart(true);
    settle();
    EXPECT_EQ(published, std::vector<bool>{true});
    audio->refresh();  // still wanted, still running: nothing new
    EXPECT_EQ(media().audioCaptures.size(), 1u);
    EXPECT_EQ(published, std::vector<bool>{true});

    wanted = false;
    audio->refresh();
    EXPECT_TRUE(media().audio()->stopped);
    EXPECT_EQ(published, (std::vector<bool>{true, false}));
    audio->refresh();
    EXPECT_EQ(media().audioCaptures.size(), 1u);
    EXPECT_EQ(published.size(), 2u);
}

TEST_F(SystemAudioTest, NothingStartsWithoutAMediaConnectionOrMedia) {
    connection = nullptr;
    audio->refresh();
    EXPECT_TRUE(media().audioCaptures.empty());
    auto without = std::make_shared<host::SystemAudio>(queue, queue.clock(), nullptr);
    without->wanted = [] { return true; };
    without->connection = [this] { return mediaLink.connection; };
    without->refresh();
    EXPECT_TRUE(media().audioCaptures.empty());
}

TEST_F(SystemAudioTest, FailuresWaitFiveTenThirtyThenSixtySecondsWithoutLimit) {
    audio->refresh();
    media().audio()->finishStart(true);
    settle();
    failAndExpectRetryAfter(1, 5);
    failAndExpectRetryAfter(2, 10);
    failAndExpectRetryAfter(3, 30);
    failAndExpectRetryAfter(4, 60);
    failAndExpectRetryAfter(5, 60);
    // A start that runs clears the count: the next failure waits 5 s again.
    media().audio()->finishStart(true);
    settle();
    EXPECT_EQ(published.back(), true);
    failAndExpectRetryAfter(1, 5);
}

TEST_F(SystemAudioTest, ANewSessionForgetsTheBackOff) {
    audio->refresh();
    media().audio()->fail("server gone");
    settle();
    audio->refresh();
    EXPECT_EQ(media().audioCaptures.size(), 1u);
    audio->forgetFailures();
    audio->refresh();
    ASSERT_EQ(media().audioCaptures.size(), 2u);
    media().audio()->fail("server gone");
    settle();
    EXPECT_TRUE(logged("audio capture failed (1): server gone; retry in 5s"));
}

TEST_F(SystemAudioTest, AnEarlierCapturesFailureOrStartIsIgnored) {
    audio->refresh();
    auto first = media().audio();
    wanted = false;
    audio->refresh();
    wanted = true;
    audio->refresh();
    ASSERT_EQ(media().audioCaptures.size(), 2u);
    first->finishStart(true);
    first->fail("late");
    settle();
    EXPECT_EQ(published, std::vector<bool>{false});  // the stop's, nothing of the late answers
    EXPECT_FALSE(logged("audio capture failed (1): late; retry in 5s"));
    EXPECT_FALSE(media().audio()->stopped);
    // The current run's failure is its first.
    media().audio()->fail("server gone");
    settle();
    EXPECT_TRUE(logged("audio capture failed (1): server gone; retry in 5s"));
}

TEST_F(SystemAudioTest, GenerationsWrapThroughZero) {
    for (int run = 0; run < 65'536; ++run) {
        wanted = true;
        audio->refresh();
        wanted = false;
        audio->refresh();
    }
    wanted = true;
    audio->refresh();
    EXPECT_EQ(media().audioCaptures[0]->generation, 1);
    EXPECT_EQ(media().audioCaptures[65'534]->generation, 65'535);
    EXPECT_EQ(media().audioCaptures[65'535]->generation, 0);
    EXPECT_EQ(media().audio()->generation, 1);
}

TEST(SystemAudioOfferTest, OffersAudioToEveryKindThatPlaysIt) {
    using host::DeviceKind;
    for (const auto kind :
         {DeviceKind::iPad, DeviceKind::iPhone, DeviceKind::mac, DeviceKind::windows, DeviceKind::android}) {
        EXPECT_EQ(host::SystemAudio::offer(kind), protocol::AudioFormat::aacLC48kStereo());
    }
    EXPECT_EQ(host::SystemAudio::offer(DeviceKind::other), std::nullopt);
}

}  // namespace
}  // namespace orvanta::testing
