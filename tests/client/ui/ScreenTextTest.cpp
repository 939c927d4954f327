// How the client's screens set their text, under Xvfb: Japanese lines that break between phrases
// or not at all, the pairing code in a fixed-width face, buttons in body text, a disabled slider that
// looks disabled, and the window picker's names in one column whether or not a row has an icon.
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
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include "ScreensSupport.h"
#include "client/session/SessionTestSupport.h"
#include "client/ui/MacWindowPicker.h"
#include "client/ui/PhraseText.h"
#include "client/ui/SessionView.h"
#include "client/ui/ThemeStyles.h"

namespace orvanta::testing {
namespace {

using client::phraseEnds;
using client::phraseLines;

QFont japaneseFont(int pixels) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    return font;
}

// Every line of `lines` ends where `text` may break between phrases.
bool breaksBetweenPhrases(const QString& text, const QStringList& lines) {
    const auto ends = phraseEnds(text);
    int at = 0;
    for (const QString& line : lines) {
        at = int(text.indexOf(line, at)) + int(line.size());
        if (std::ranges::find(ends, at) == ends.end()) return false;
    }
    return true;
}

TEST(ScreenTextTest, JapaneseBreaksBetweenPhrasesAndOnlyWhereALineIsFull) {
    ORVANTA_REQUIRE_SCREENS();
    client::ThemeController theme(std::make_shared<MemorySettings>());
    const QFontMetricsF metrics(japaneseFont(14));
    const QString title = "別の端末へ切り替わりました";
    const double whole = metrics.horizontalAdvance(title);
    EXPECT_EQ(phraseLines(title, metrics, whole), QStringList{title});
    for (const double width : {whole - 1, whole * 0.6}) {
        const QStringList lines = phraseLines(title, metrics, width);
        EXPECT_GT(lines.size(), 1) << width;
        EXPECT_EQ(lines.join(""), title);
        EXPECT_TRUE(breaksBetweenPhrases(title, lines)) << lines.join("|").toStdString();
        for (const QString& line : lines) EXPECT_GT(line.size(), 1) << lines.join("|").toStdString();
    }
    // Words of other scripts, a line end of the text's own, and a phrase too wide for any line.
    EXPECT_EQ(phraseLines("Tab を削除\nOK", metrics, 1000), (QStringList{"Tab を削除", "OK"}));
    EXPECT_EQ(phraseLines("alpha beta", metrics, metrics.horizontalAdvance("alpha be")),
              (QStringList{"alpha", "beta"}));
    const QStringList narrow = phraseLines("ペアリング", metrics, metrics.horizontalAdvance("ペア"));
    EXPECT_EQ(narrow.join(""), "ペアリング");
    for (const QString& line : narrow) EXPECT_LE(metrics.horizontalAdvance(line), metrics.horizontalAdvance("ペア"));
}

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
        QTest::qWait(50);
        const QStringList lines = phraseLines(status->text(), QFontMetricsF(status->font()), status->width());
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

TEST(ScreenTextTest, ButtonsSpeakInBodyTextAndADisabledSliderLooksDisabled) {
    ORVANTA_REQUIRE_SCREENS();
    client::ThemeController theme(std::make_shared<MemorySettings>());
    QWidget page;
    auto* connect = new client::OutlinedButton("接続", &page);
    EXPECT_EQ(connect->font().pixelSize(), client::Theme::font(client::TextStyle::body).pixelSize());
    auto* layout = new QVBoxLayout(&page);
    auto* enabled = new QSlider(Qt::Horizontal, &page);
    auto* disabled = new QSlider(Qt::Horizontal, &page);
    for (auto* slider : {enabled, disabled}) {
        slider->setRange(0, 8);
        slider->setValue(4);
        layout->addWidget(slider);
    }
    disabled->setEnabled(false);
    layout->addWidget(connect);
    page.resize(300, 140);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(50);
    // The filled part of the track, left of the handle.
    const QImage shown = page.grab().toImage();
    const auto filled = [&](QSlider* slider) {
        const QPoint at = slider->mapTo(&page, QPoint(slider->width() / 8, slider->height() / 2));
        return QColor(shown.pixel(at));
    };
    const QColor accent = client::Theme::color(client::ThemeColour::accent);
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    EXPECT_LT(distance(filled(enabled), accent), distance(filled(disabled), accent));
    EXPECT_GT(distance(filled(disabled), accent), 120) << filled(disabled).name().toStdString();
    shown.save(artifactPath("disabled-slider.png"));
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
