// How the client's screens set their text, under Xvfb: a Japanese title that keeps its line where
// it fits, the pairing code in a fixed-width face, and the window picker's names in one column
// whether or not a row has an icon.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include <QAbstractButton>
#include <QBuffer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ScreensSupport.h"
#include "client/session/SessionTestSupport.h"
#include "client/ui/MacWindowPicker.h"
#include "client/ui/SessionView.h"
#include "ui/PhraseChecks.h"
#include "ui/PhraseText.h"

namespace orvanta::testing {
namespace {

using ui::phraseLines;

TEST(ScreenTextTest, TheTakenOverTitleKeepsOneLineInAWideBar) {
    ORVANTA_REQUIRE_SCREENS();
    ManualExecutor main;
    client::SessionView view(main, main.clock());
    client::OverlayFacts facts;
    facts.state = client::ConnectionManager::State::takenOver;
    view.apply(facts);
    auto* status = view.findChild<QLabel*>("sessionStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "別の端末へ切り替わりました");
    for (const int width : {1280, 420, 280}) {
        SCOPED_TRACE(width);
        view.resize(width, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const auto linesNow = [&] {
            return phraseLines(status->text(), QFontMetricsF(status->font()), status->width());
        };
        // The bar lays itself out once the resize reaches it; on a busy machine that can take a while.
        QTest::qWaitFor(
            [&] { return status->height() >= int(QFontMetricsF(status->font()).lineSpacing() * linesNow().size()); });
        const QStringList lines = linesNow();
        if (width == 1280) EXPECT_EQ(lines.size(), 1);
        EXPECT_TRUE(breaksBetweenPhrases(status->text(), lines)) << lines.join("|").toStdString();
        EXPECT_GE(status->height(), int(QFontMetricsF(status->font()).lineSpacing() * lines.size()));
        view.grab().save(artifactPath("session-view-taken-over-" + std::to_string(width) + ".png"));
    }
}

// A host address that takes the connection and never answers: the pairing stays under way.
class SilentHost {
public:
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentHost() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(ScreenTextTest, ThePairingFormTypesTheCodeInAFixedWidthFace) {
    ORVANTA_REQUIRE_SCREENS();
    Screens screens;
    ASSERT_TRUE(screens.open());
    screens.window->resize(900, 640);
    Screens::click(screens.find<QAbstractButton>("clientTab"));
    Screens::click(screens.find<QAbstractButton>("addButton"));
    auto* address = screens.find<QLineEdit>("addressField");
    auto* code = screens.find<QLineEdit>("codeField");
    ASSERT_TRUE(QTest::qWaitFor([&] { return address->hasFocus(); }));

    const QFontInfo shown(code->font());
    EXPECT_TRUE(shown.fixedPitch()) << shown.family().toStdString();
    EXPECT_EQ(shown.family(), QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
    EXPECT_EQ(shown.pixelSize(), 20);
    const QFontMetricsF metrics(code->font());
    EXPECT_EQ(metrics.horizontalAdvance("W"), metrics.horizontalAdvance("1"));

    SilentHost silent;
    address->selectAll();
    QTest::keyClicks(address, QString("http://127.0.0.1:%1").arg(silent.port()));
    QTest::keyClicks(code, "W1IM-0O8B-2Z");
    auto* pair = screens.find<QPushButton>("pairButton");
    Screens::click(pair);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair->text() == "ペアリング中…"; }));
    QTest::qWait(50);
    // The text keeps room on either side, in the width the layout gave the button.
    const int textWidth = pair->fontMetrics().horizontalAdvance(pair->text());
    EXPECT_GE(pair->width(), pair->sizeHint().width());
    EXPECT_GE((pair->width() - textWidth) / 2, 12) << pair->width() << " for " << textWidth;
    screens.screenshot("client-add-form-pairing.png");
}

// The picker's rows with and without icons: every name starts at one edge.
class PickerTest : public SessionTest {};

TEST_F(PickerTest, NamesStandInOneColumnWhetherOrNotARowHasAnIcon) {
    ORVANTA_REQUIRE_SCREENS();
    connectAndWelcome();
    QWidget parent;
    parent.resize(600, 500);
    parent.show();
    client::MacWindowPicker picker(*manager, &parent);
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    run();

    // The host's answers to the picker's request: one window and one application with an icon.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    icon.save(&buffer, "PNG");
    const base::Bytes iconBytes(png.begin(), png.end());
    hostSays(protocol::WindowList{{{1, "Editor", "notes.txt"}, {2, "Terminal", "~"}},
                                  protocol::AppIcons{{"Editor", iconBytes}}});
    hostSays(protocol::AppList{{{"org.calc", "Calculator", false, false}, {"org.draw", "Draw", false, false}},
                               protocol::AppIcons{{"org.draw", iconBytes}}});
    QTest::qWait(50);
    std::set<int> edges;
    for (const QString name : {"Editor", "Terminal", "Calculator", "Draw"}) {
        const QLabel* label = nullptr;
        for (const auto* each : picker.findChildren<QLabel*>()) {
            if (each->text() == name && each->isVisible()) label = each;
        }
        ASSERT_NE(label, nullptr) << name.toStdString();
        edges.insert(label->mapTo(&picker, QPoint()).x());
    }
    EXPECT_EQ(edges.size(), 1u);
    picker.grab().save(artifactPath("client-window-picker-icons.png"));
}

}  // namespace
}  // namespace orvanta::testing
