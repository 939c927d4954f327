// The Qt pasteboard on a private Xvfb, beside other X clients that own the clipboard: their
// comings and goings race with the pasteboard's own writes.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/qt/QtPasteboard.h"
#include "support/XvfbFixture.h"

namespace orvanta::platform::qt {
namespace {

using namespace std::chrono_literals;

// Lets the X events already on their way to the application arrive and be handled.
void settleEvents() { QTest::qWait(300); }

// The application on the shared Xvfb, with the news of earlier tests' clients handled. Never
// destroyed: Qt's exit routines would outlive the server, which the fixture stops at exit.
void requireXcbApp() {
    if (!QCoreApplication::instance()) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "orvanta-tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
    settleEvents();
}

#define ORVANTA_REQUIRE_XCB_APP() \
    ORVANTA_REQUIRE_XVFB();       \
    requireXcbApp()

xcb_atom_t clipboardAtom(xcb_connection_t* connection) {
    const char name[] = "CLIPBOARD";
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// An X client of its own beside the application, as another program on the desktop is.
class OtherXClient {
public:
    OtherXClient() : connection_(xcb_connect(nullptr, nullptr)), clipboard_(clipboardAtom(connection_)) {}
    ~OtherXClient() { quit(); }
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    // Takes the clipboard with a window of its own, at the server's present time. It never
    // answers for the content, so a test reads nothing while it owns the clipboard.
    xcb_window_t takeClipboard() {
        const xcb_window_t window = xcb_generate_id(connection_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, window, clipboard_, XCB_CURRENT_TIME);
        clipboardOwner();
        return window;
    }
    xcb_window_t clipboardOwner() {
        auto* reply =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
        std::free(reply);
        return owner;
    }
    // The program exits: the server drops its windows and the clipboard it owned.
    void quit() {
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
    }

private:
    xcb_connection_t* connection_;
    xcb_atom_t clipboard_;
};

// A program that owned the clipboard exits just before a peer's content is written: the late news
// of its going must not count as a new change, or the content would be announced as this device's
// own. The write really holds the X clipboard, as another program sees it.
TEST(QtPasteboardX11Test, OwnerQuittingJustBeforeOurWriteIsNoNewChange) {
    ORVANTA_REQUIRE_XCB_APP();
    QtPasteboard board;
    const std::int64_t start = board.changeCount();
    OtherXClient leaving, watcher;
    leaving.takeClipboard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.changeCount() == start + 1; }));

    leaving.quit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.clipboardOwner() == XCB_NONE; }));
    ASSERT_TRUE(board.writeText("from peer A"));
    const std::int64_t written = board.changeCount();
    settleEvents();

    EXPECT_EQ(board.changeCount(), written);
    EXPECT_NE(watcher.clipboardOwner(), XCB_NONE);
    EXPECT_EQ(board.readForSync().packet, (ClipboardPacket{{"type", "clipboard"}, {"text", "from peer A"}}));
}

// Another program copies just before a peer's content is written, and the server refuses the
// write's older claim: the write reports the refusal, leaves the other program's content alone,
// and that content still counts as a new change.
TEST(QtPasteboardX11Test, WriteTheServerRefusesReportsFailure) {
    ORVANTA_REQUIRE_XCB_APP();
    QtPasteboard board;
    ASSERT_TRUE(board.writeText("earlier"));
    settleEvents();
    // The other program's claim must carry a later server time than the application last heard.
    std::this_thread::sleep_for(20ms);
    OtherXClient copying, watcher;
    const xcb_window_t copied = copying.takeClipboard();

    EXPECT_FALSE(board.writeText("from peer A"));
    const std::int64_t written = board.changeCount();
    EXPECT_EQ(watcher.clipboardOwner(), copied);
    EXPECT_TRUE(QTest::qWaitFor([&] { return board.changeCount() > written; }));
    EXPECT_EQ(watcher.clipboardOwner(), copied);
}

}  // namespace
}  // namespace orvanta::platform::qt
