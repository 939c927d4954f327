// The video hand-off between a session's stream assembler and the display, with the session played
// by a stand-in that records what it is asked.
#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "client/session/SessionVideo.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

struct StandInSession final : client::VideoLink {
    client::SessionStage stageNow{.welcomed = true, .hasControlChannel = true};
    base::Micros delay{0};
    std::vector<protocol::ControlMessage> sent;
    std::vector<std::string> events;
    std::function<void()> duringFrameShown;

    client::SessionStage stage() const override { return stageNow; }
    void sendControl(protocol::ControlMessage message) override { sent.push_back(std::move(message)); }
    void partChanged() override { events.emplace_back("changed"); }
    base::Micros videoDelay() const override { return delay; }
    void frameShown(const client::VideoSample& sample) override {
        events.push_back("shown " + std::to_string(sample.seq));
        if (duringFrameShown) duringFrameShown();
    }
    void keyframeAwaited() override { events.emplace_back("keyframe"); }
    void streamConfigured(std::uint16_t gen) override { events.push_back("gen " + std::to_string(gen)); }
};

struct RecordingDisplay final : client::VideoDisplay {
    bool accepts = true;
    std::vector<std::pair<std::uint32_t, base::Micros>> shown;
    int flushes = 0;
    std::function<void()> duringDisplay;

    bool display(std::shared_ptr<const client::VideoSample> sample, base::Micros delay) override {
        shown.emplace_back(sample->seq, delay);
        if (duringDisplay) duringDisplay();
        return accepts;
    }
    void flush() override { ++flushes; }
};

class SessionVideoTest : public ::testing::Test {
protected:
    SessionVideoTest() {
        video->makeAssembler = [this] {
            assemblers.push_back(std::make_shared<StandInAssembler>());
            return assemblers.back();
        };
        video->onFrame = [this](std::shared_ptr<const client::VideoSample> sample) { counted.push_back(sample->seq); };
        video->bindVideoDisplay(display);
        begin();
    }
    void begin() {
        video->begin(video);
        session.events.clear();
    }
    std::vector<std::uint32_t> acks() const {
        std::vector<std::uint32_t> seqs;
        for (const auto& message : session.sent) {
            if (const auto* ack = message.as<protocol::Ack>()) seqs.push_back(ack->seq);
        }
        return seqs;
    }

    StandInSession session;
    std::shared_ptr<client::SessionVideo> video = std::make_shared<client::SessionVideo>(session);
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::vector<std::shared_ptr<StandInAssembler>> assemblers;
    std::vector<std::uint32_t> counted;
};

TEST_F(SessionVideoTest, AFrameCountsOnlyOnceTheDisplayTookItWithTheSessionsDelay) {
    session.delay = 100ms;
    session.stageNow.welcomed = false;
    assemblers.back()->frame({1, 1, 10});
    EXPECT_TRUE(display->shown.empty()) << "nothing is shown before the welcome";

    session.stageNow.welcomed = true;
    display->accepts = false;
    assemblers.back()->frame({1, 2, 20});
    display->accepts = true;
    assemblers.back()->frame({1, 3, 30});
    using Shown = std::vector<std::pair<std::uint32_t, base::Micros>>;
    EXPECT_EQ(display->shown, (Shown{{2, 100ms}, {3, 100ms}}));
    EXPECT_EQ(session.events, std::vector<std::string>{"shown 3"});
    EXPECT_EQ(counted, std::vector<std::uint32_t>{3});
    EXPECT_EQ(acks(), std::vector<std::uint32_t>{3});

    video->unbindVideoDisplay();
    assemblers.back()->frame({1, 4, 40});
    EXPECT_EQ(display->shown.size(), 2u);
    EXPECT_EQ(counted, (std::vector<std::uint32_t>{3, 4})) << "unbound, frames count without a display";
}

// An attempt that ends while a frame is being shown neither counts nor acknowledges it.
TEST_F(SessionVideoTest, AnAttemptEndedDuringAFrameLeavesItUnacknowledged) {
    display->duringDisplay = [this] { video->end(); };
    assemblers.back()->frame({1, 1, 10});
    EXPECT_EQ(session.events, std::vector<std::string>{"changed"}) << "the assembler let go, nothing shown";
    EXPECT_TRUE(counted.empty());

    display->duringDisplay = nullptr;
    begin();
    session.duringFrameShown = [this] { video->end(); };
    assemblers.back()->frame({1, 2, 20});
    EXPECT_EQ(counted, std::vector<std::uint32_t>{2});
    EXPECT_TRUE(acks().empty());
}

TEST_F(SessionVideoTest, TheStreamsEventsReachTheDisplayAndTheSessionUntilTheAttemptEnds) {
    auto first = assemblers.back();
    first->config(7, 1920, 1080);
    EXPECT_EQ(session.events, (std::vector<std::string>{"gen 7", "changed"}));
    EXPECT_EQ(video->streamSize(), (client::StreamSize{1920, 1080}));
    first->onNeedKeyframe();
    first->onNeedFlush();
    EXPECT_EQ(session.events.back(), "keyframe");
    EXPECT_EQ(display->flushes, 1);
    EXPECT_TRUE(video->videoDisplayFailed());
    EXPECT_FALSE(video->videoDisplayFailed()) << "the wait for a keyframe has begun already";

    video->end();
    EXPECT_EQ(display->flushes, 2);
    EXPECT_EQ(first->flushes, 1);
    EXPECT_EQ(video->assembler(), nullptr);
    EXPECT_FALSE(first->onFrame);
    EXPECT_FALSE(video->videoDisplayFailed());

    begin();
    EXPECT_NE(video->assembler(), first);
    video->receive(base::toBytes("picture"));
    EXPECT_EQ(assemblers.back()->received.size(), 1u);
}

}  // namespace
}  // namespace orvanta::testing
