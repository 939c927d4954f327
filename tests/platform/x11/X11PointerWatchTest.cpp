#include "platform/x11/X11PointerWatch.h"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include "support/HeardNews.h"
#include "support/X11TestCursor.h"
#include "support/XvfbFixture.h"

namespace orvanta::platform::x11 {
namespace {

using testing::HeardNews;

void moveTo(XConnection& x, std::int16_t px, std::int16_t py) {
    xcb_test_fake_input(x.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(), px, py, 0);
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

TEST(X11PointerWatchTest, TellsEachHandlerOnceOfTheNextMoveOrImageChange) {
    ORVANTA_REQUIRE_XVFB();
    auto x = XConnection::open(display);
    ASSERT_TRUE(x) << x.error();
    auto watch = X11PointerWatch::open(display);
    ASSERT_TRUE(watch) << watch.error();
    HeardNews image, move, cancelled, next;

    ASSERT_TRUE((*watch)->notifyOnce(image.handler()));
    ASSERT_TRUE(testing::defineRootCursor(**x, testing::testCursorImage(2, 9)));
    ASSERT_TRUE(image.waitFor(1));

    ASSERT_TRUE((*watch)->notifyOnce(move.handler()));
    moveTo(**x, 20, 20);
    ASSERT_TRUE(move.waitFor(1));

    // A cancelled handler hears nothing; the news goes to whoever asks next. The watch reads its
    // events in order, so once the last handler heard, every earlier move was read.
    ASSERT_TRUE((*watch)->notifyOnce(cancelled.handler()));
    (*watch)->cancel();
    moveTo(**x, 30, 30);
    ASSERT_TRUE((*watch)->notifyOnce(next.handler()));
    moveTo(**x, 40, 40);
    ASSERT_TRUE(next.waitFor(1));
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_EQ(image.count(), 1);
    EXPECT_EQ(move.count(), 1);
}

TEST(X11PointerWatchTest, AServerGoneTellsTheWaitingHandlerAndRefusesTheNext) {
    auto server = testing::XvfbServer::start();
    if (!server) return testing::skipOrFailWithoutService("Xvfb: " + server.error());
    auto watch = X11PointerWatch::open((*server)->display());
    ASSERT_TRUE(watch) << watch.error();
    HeardNews heard;
    ASSERT_TRUE((*watch)->notifyOnce(heard.handler()));
    (*server)->kill();
    EXPECT_TRUE(heard.waitFor(1));
    EXPECT_FALSE((*watch)->notifyOnce(heard.handler()));
}

}  // namespace
}  // namespace orvanta::platform::x11
