// The coordinator's side of system audio, on the wire: what audio is wanted for, and where it is
// sent. The component's own rules (its back-off, generations, publishing) are SystemAudioTest's.
#include <gtest/gtest.h>

#include "HostControllerDispatchSupport.h"

namespace orvanta::testing {
namespace {

class HostControllerAudioTest : public HostDispatchWireTest {
protected:
    void SetUp() override { startListening(); }

    // The housekeeping's next tick refreshes audio.
    void refresh() { advance(host::HousekeepingTicker::kInterval); }
    void askForAudio(const WireDevice& device) { deliver(device, textOf(protocol::AudioRequest{true})); }
    bool audioRuns() { return media().audio() && !media().audio()->stopped; }
};

TEST_F(HostControllerAudioTest, RunsOnlyWhileEveryConditionHolds) {
    // Each case leaves a session that asked for audio (unless it says otherwise) in the state
    // named; a refresh follows.
    struct Case {
        const char* name;
        std::function<void(WireDevice&, std::unique_ptr<HostControlDevice>& video)> arrange;
        bool runs;
    };
    using Video = std::unique_ptr<HostControlDevice>;
    const std::vector<Case> cases = {
        {"all hold",
         [this](WireDevice& d, Video& video) {
             askForAudio(d);
             video = stream(d);
         },
         true},
        {"not requested", [this](WireDevice& d, Video& video) { video = stream(d); }, false},
        {"detached",
         [this](WireDevice& d, Video& video) {
             askForAudio(d);
             video = stream(d);
             detach(d);
         },
         false},
        {"no video connection", [this](WireDevice& d, Video&) { askForAudio(d); }, false},
        {"video closed",
         [this](WireDevice& d, Video& video) {
             askForAudio(d);
             video = stream(d);
             video->write(closeFrame(1000));
             drive([&] { return logged("video detached"); });
         },
         false},
        {"sender without connection",
         [this](WireDevice& d, Video& video) {
             askForAudio(d);
             video = stream(d);
             fakes.sender->detach();
         },
         false},
        {"paused",
         [this](WireDevice& d, Video& video) {
             askForAudio(d);
             setScreenLocked(true);
             video = openVideo(d);
         },
         false},
        {"no session",
         [this](WireDevice& d, Video& video) {
             askForAudio(d);
             video = stream(d);
             endSessionBySilence();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        auto device = connectDevice("dev-1");
        std::unique_ptr<HostControlDevice> video;
        c.arrange(device, video);
        refresh();
        ASSERT_EQ(audioRuns(), c.runs);
        if (c.runs) {
            EXPECT_EQ(media().audio()->connection, fakes.sender->attached);  // the video connection
            // Once the conditions fail, a running capture stops.
            setScreenLocked(true);
            refresh();
            EXPECT_TRUE(media().audio()->stopped);
        }
        controller->stop();  // the next case's session is a new one
        if (fakes.unlock->locked == true) setScreenLocked(false);
    }

    // A connection whose hello the host could not read asks in vain: it is no session yet.
    const auto made = media().audioCaptures.size();
    logs.clear();
    auto unauthenticated = connect(R"({"type":"hello"})");
    deliver(*unauthenticated, textOf(protocol::AudioRequest{true}));
    refresh();
    EXPECT_EQ(media().audioCaptures.size(), made);
    EXPECT_FALSE(logged("audio requested: true"));
}

TEST_F(HostControllerAudioTest, PublishesSendingOnceStartedAndStoppedOnPause) {
    auto device = connectDevice();
    askForAudio(device);
    auto video = stream(device);
    refresh();
    EXPECT_FALSE(shown().audioSending);
    media().audio()->finishStart(true);
    drive([&] { return queue.runUntilIdle() + main.runUntilIdle() == 0; });
    EXPECT_TRUE(shown().audioSending);
    const int assigned = assignments;
    refresh();  // still wanted, still running: nothing new is published
    EXPECT_EQ(assignments, assigned);

    setScreenLocked(true);
    EXPECT_TRUE(media().audio()->stopped);
    EXPECT_FALSE(shown().audioSending);
    refresh();
    EXPECT_EQ(media().audioCaptures.size(), 1u);
}

// A ticket admits one video connection: the device comes back for a fresh one, which resumes its
// session. Whether a running pipeline serves a new connection is MediaPipelineTest's.
TEST_F(HostControllerAudioTest, ClosingTheVideoStopsAudioAndTheNextVideoRestartsItWithTheNextGeneration) {
    auto device = connectDevice("dev-1");
    askForAudio(device);
    auto first = stream(device);
    ASSERT_EQ(media().audioCaptures.size(), 1u);
    EXPECT_EQ(media().audio()->generation, 1);
    EXPECT_EQ(media().audio()->connection, fakes.sender->attached);

    first->write(closeFrame(1000));
    ASSERT_TRUE(drive([&] { return logged("video detached"); }));
    EXPECT_TRUE(media().audio()->stopped);

    auto again = connectDevice("dev-1", device.token);
    ASSERT_TRUE(logged("session resumed by dev-1"));
    askForAudio(again);  // the resumed session asks anew
    auto second = openVideo(again);
    ASSERT_EQ(media().audioCaptures.size(), 2u);
    EXPECT_EQ(media().audio()->generation, 2);
    EXPECT_FALSE(media().audio()->stopped);
    EXPECT_EQ(media().audio()->connection, fakes.sender->attached);
}

class HostAudioOfferTest : public HostControllerAudioTest {};

TEST_F(HostAudioOfferTest, WelcomeOffersAudioToClientsThatPlayIt) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, true}, {"macos-desktop", true},  {"windows-desktop", true},
        {"android", true},    {"linux-desktop", false}, {"", false},
    };
    for (const auto& [client, offered] : cases) {
        SCOPED_TRACE(client.value_or("no client"));
        auto device = connectDevice("dev-a", {}, [&](protocol::Hello& hello) { hello.caps.client = client; });
        auto welcome = protocol::ControlMessage::decode(device.answer.dump());
        ASSERT_TRUE(welcome && welcome->as<protocol::Welcome>());
        EXPECT_EQ(welcome->as<protocol::Welcome>()->audio,
                  offered ? std::optional(protocol::AudioFormat::aacLC48kStereo()) : std::nullopt);
        controller->stop();
    }
}

}  // namespace
}  // namespace orvanta::testing
