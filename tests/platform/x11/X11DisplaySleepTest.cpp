// Display sleep against a private X server (Xvfb has no DPMS, so the screen saver answers): the
// blanked screen counts as asleep, waking brings it back, and a watch tells of both.
#include <gtest/gtest.h>

#include "platform/x11/X11DisplaySleep.h"
#include "support/HeardNews.h"
#include "support/XvfbFixture.h"

namespace orvanta::testing {
namespace {

using platform::x11::Reply;
using platform::x11::X11DisplaySleep;
using platform::x11::XConnection;

void sync(XConnection& x) {
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

TEST(X11DisplaySleep, BlankedScreenIsAsleepUntilWoken) {
    ORVANTA_REQUIRE_XVFB();
    auto sleep = X11DisplaySleep::open(display);
    ASSERT_TRUE(sleep) << sleep.error();
    auto other = XConnection::open(display);
    ASSERT_TRUE(other) << other.error();

    EXPECT_EQ((*sleep)->displayAsleep(), false);
    EXPECT_FALSE((*sleep)->wakeDisplay());
    xcb_force_screen_saver((*other)->get(), XCB_SCREEN_SAVER_ACTIVE);
    sync(**other);
    EXPECT_EQ((*sleep)->displayAsleep(), true);
    EXPECT_TRUE((*sleep)->wakeDisplay());
    EXPECT_EQ((*sleep)->displayAsleep(), false);
}

// The screen saver's notifications bring news of blanking and unblanking; an empty watch stops
// them.
TEST(X11DisplaySleep, WatchTellsOfBlankingAndWakingUntilStopped) {
    ORVANTA_REQUIRE_XVFB();
    HeardNews news;
    auto sleep = X11DisplaySleep::open(display);
    ASSERT_TRUE(sleep) << sleep.error();
    auto other = XConnection::open(display);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE((*sleep)->watch(news.handler()));

    xcb_force_screen_saver((*other)->get(), XCB_SCREEN_SAVER_ACTIVE);
    sync(**other);
    ASSERT_TRUE(news.waitFor(1));
    EXPECT_EQ((*sleep)->displayAsleep(), true);
    xcb_force_screen_saver((*other)->get(), XCB_SCREEN_SAVER_RESET);
    sync(**other);
    ASSERT_TRUE(news.waitFor(2));
    EXPECT_EQ((*sleep)->displayAsleep(), false);

    ASSERT_TRUE((*sleep)->watch(nullptr));
    const int stoppedAt = news.count();
    xcb_force_screen_saver((*other)->get(), XCB_SCREEN_SAVER_ACTIVE);
    sync(**other);
    EXPECT_EQ((*sleep)->displayAsleep(), true);  // the server has blanked: its news went nowhere
    EXPECT_EQ(news.count(), stoppedAt);
}

TEST(X11DisplaySleep, AVanishedServerAnswersUnknown) {
    ORVANTA_REQUIRE_XVFB();
    auto server = XvfbServer::start();
    ASSERT_TRUE(server) << server.error();
    HeardNews told;
    auto sleep = X11DisplaySleep::open((*server)->display());
    ASSERT_TRUE(sleep) << sleep.error();
    ASSERT_TRUE((*sleep)->watch(told.handler()));
    (*server)->kill();
    EXPECT_TRUE(told.waitFor(1)) << "the watch tells it can no longer tell";
    EXPECT_EQ((*sleep)->displayAsleep(), std::nullopt);
    EXPECT_FALSE((*sleep)->wakeDisplay());
}

}  // namespace
}  // namespace orvanta::testing
