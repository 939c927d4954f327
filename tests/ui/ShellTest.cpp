// The window shell's shared parts under Xvfb with a window manager: the palette and the system's
// appearance, the window adapter's full-screen notifications and one instance per user.
#include <QFile>
#include <QLocalSocket>
#include <QScreen>
#include <QTest>

#include "support/MemorySettings.h"
#include "support/QtWidgetsApp.h"
#include "support/TempDir.h"
#include "ui/QtAppWindow.h"
#include "ui/SingleInstance.h"
#include "ui/ThemeStyles.h"

namespace orvanta::testing {
namespace {

QString windowColour() { return QGuiApplication::palette().color(QPalette::Window).name(); }

TEST(ShellTest, ThePaletteFollowsTheModeAndTheSystemApartFromItself) {
    ORVANTA_REQUIRE_SCREENS();
    auto settings = std::make_shared<MemorySettings>();
    {
        ui::ThemeController theme(settings);
        ASSERT_FALSE(theme.systemDark()) << "Xvfb's platform theme is light";
        EXPECT_EQ(windowColour(), "#ededf2");
        settings->set(ui::Theme::kModeKey, "dark");
        ASSERT_TRUE(QTest::qWaitFor([] { return windowColour() == "#000000"; }));

        // The system's appearance changes (as far as this process can tell): read it again.
        QWidget probe;
        QEvent themeChange(QEvent::ThemeChange);
        QApplication::sendEvent(&probe, &themeChange);
        QTest::qWait(0);
        EXPECT_FALSE(theme.systemDark()) << "the dark palette was ours, not the system's";
        EXPECT_EQ(windowColour(), "#000000");

        settings->set(ui::Theme::kModeKey, "Dark");
        ASSERT_TRUE(QTest::qWaitFor([] { return windowColour() == "#ededf2"; })) << "following a light system";
    }
    // A dark system palette, as a dark desktop theme gives it.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#202020"));
    dark.setColor(QPalette::WindowText, QColor("#f0f0f0"));
    QGuiApplication::setPalette(dark);
    {
        settings->set(ui::Theme::kModeKey, "system");
        ui::ThemeController theme(settings);
        EXPECT_TRUE(theme.systemDark());
        EXPECT_EQ(windowColour(), "#000000");
        EXPECT_EQ(ui::Theme::color(ui::ThemeColour::keyFace).name(), "#2e2f33");
    }
    QGuiApplication::setPalette(QPalette());
}

TEST(ShellTest, TheWindowAdapterAnnouncesFullScreenInPairsWhoeverStartsIt) {
    ORVANTA_REQUIRE_SCREENS();
    QWidget widget;
    widget.resize(400, 300);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    ui::QtAppWindow window(&widget, &widget);
    std::vector<std::string> heard;
    window.onWillEnterFullScreen = [&] { heard.push_back("will enter"); };
    window.onDidEnterFullScreen = [&] { heard.push_back("did enter"); };
    window.onWillExitFullScreen = [&] { heard.push_back("will exit"); };
    window.onDidExitFullScreen = [&] { heard.push_back("did exit"); };

    window.toggleFullScreen();
    EXPECT_EQ(heard, std::vector<std::string>{"will enter"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard.back(), "did enter");
    EXPECT_TRUE(window.isFullScreen());
    // The window manager applies it later; a change made before then would cross its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.geometry() == widget.screen()->geometry(); }));

    widget.showNormal();  // not through the adapter, as the window manager's own button would
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 4; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"will enter", "did enter", "will exit", "did exit"}));

    window.zoom();
    EXPECT_TRUE(window.isZoomed()) << "maximised counts as zoomed";
    widget.showNormal();
    const base::Rect wanted{120, 140, 640, 480};
    window.setFrame(wanted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.frame() == wanted; })) << "the frame includes the decorations";
}

TEST(ShellTest, OneInstancePerUserAndAStartAgainShowsTheWindow) {
    ORVANTA_REQUIRE_SCREENS();
    TempDir dir{"instance"};
    const QString path = QString::fromStdString((dir / "orvanta.instance").string());
    {
        QFile stale(path);  // left by a process that died
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    auto first = ui::SingleInstance::claim(path);
    ASSERT_TRUE(first) << first.error();
    auto* claimed = std::get_if<ui::SingleInstance::Claimed>(&*first);
    ASSERT_TRUE(claimed);
    int shows = 0;
    claimed->instance->onShowRequested = [&] { ++shows; };

    QLocalSocket stranger;
    stranger.connectToServer(path);
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write(QByteArray(100, 'x'));
    stranger.waitForBytesWritten(1000);

    auto second = ui::SingleInstance::claim(path);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<ui::SingleInstance::AlreadyRunning>(*second));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(shows, 1) << "what is not a request shows nothing";
}

}  // namespace
}  // namespace orvanta::testing
