// The one window with the client's screens under Xvfb with a window manager: the sides, closing
// and reopening, the menu's states and the client's settings rows.
#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>

#include "ScreensSupport.h"
#include "XTestDriver.h"
#include "client/ui/ClientCommands.h"
#include "client/ui/ClientSettings.h"
#include "client/ui/ConnectView.h"
#include "client/ui/SurfaceRules.h"

namespace orvanta::testing {
namespace {

using ui::WindowSide;

TEST(ShellTest, SwitchesSidesClosesAndOpensAsANewWindow) {
    ORVANTA_REQUIRE_SCREENS();
    Screens screens;
    ASSERT_TRUE(screens.open());
    auto& window = *screens.window;
    EXPECT_EQ(window.windowTitle(), "Orvanta");
    EXPECT_EQ(window.width(), 760);
    EXPECT_TRUE(window.hostLayer()->isVisible());
    EXPECT_FALSE(window.clientSide()->isVisible());
    auto* clientTab = window.navigation()->picker()->tab(WindowSide::client);
    auto* hostTab = window.navigation()->picker()->tab(WindowSide::host);
    EXPECT_EQ(clientTab->text(), "クライアント");
    EXPECT_EQ(hostTab->text(), "ホスト");
    EXPECT_EQ(clientTab->focusPolicy(), Qt::NoFocus) << "only the shown side's tab takes focus";
    EXPECT_EQ(window.navigation()->button()->text(), "設定");

    Screens::click(clientTab);
    EXPECT_EQ(screens.state->side()(), WindowSide::client);
    EXPECT_TRUE(window.clientSide()->isVisible());
    EXPECT_FALSE(window.hostLayer()->isVisible());
    QTest::keyClick(clientTab, Qt::Key_Right);
    EXPECT_EQ(screens.state->side()(), WindowSide::client);
    QTest::keyClick(clientTab, Qt::Key_Left);
    EXPECT_EQ(screens.state->side()(), WindowSide::host);
    EXPECT_TRUE(hostTab->hasFocus());

    screens.commands->showClient()->trigger();
    EXPECT_EQ(screens.state->side()(), WindowSide::client);
    Screens::click(window.navigation()->button());
    ASSERT_TRUE(screens.find("settingsPage"));
    EXPECT_FALSE(window.clientSide()->isVisible());
    screens.screenshot("shell-settings-without-session.png");

    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(screens.state->side()(), WindowSide::host);
    EXPECT_FALSE(screens.state->showingSettings()());
    EXPECT_FALSE(screens.state->hasVisibleWindow());

    screens.commands->showClient()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screens.state->hasVisibleWindow(); })) << "a new window, adopted again";
    EXPECT_EQ(screens.state->side()(), WindowSide::client);
    EXPECT_TRUE(window.clientSide()->isVisible());
    screens.screenshot("shell-reopened-client.png");
}

TEST(ShellTest, APastedPairLinkFillsTheAddressAndTheCodeAtOnce) {
    ORVANTA_REQUIRE_SCREENS();
    Screens screens;
    ASSERT_TRUE(screens.openOnClientSide());
    auto* address = screens.openAddForm();
    ASSERT_TRUE(address);
    QApplication::clipboard()->setText("orvanta://pair?u=https%3A%2F%2Fstudio.tail1.ts.net%3A8443&c=7KQ2-M9XD-4T");
    address->selectAll();
    address->paste();
    EXPECT_EQ(address->text(), "https://studio.tail1.ts.net:8443");
    EXPECT_EQ(screens.find<QLineEdit>("codeField")->text(), "7KQ2-M9XD-4T");
    EXPECT_EQ(screens.settings->string(client::ConnectScreenState::kLastAddressKey),
              "https://studio.tail1.ts.net:8443");
}

// Keys on the connect screen: Escape in the open "ホストの種類" list closes the list alone, a second
// Escape the form; the navigation shortcut is the one the menu shows, and the video takes too.
TEST(ShellTest, EscapeClosesTheOpenListBeforeTheFormAndTheNavigationKeyIsTheMenus) {
    ORVANTA_REQUIRE_SCREENS();
    Screens screens;
    ASSERT_TRUE(screens.openOnClientSide());
    auto* address = screens.openAddForm();
    ASSERT_TRUE(address);
    auto* kind = screens.find<QComboBox>("kindPicker");
    XTestDriver user(display);
    user.chord({XTestDriver::kKeyTab});
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind->hasFocus(); }));
    user.chord({XTestDriver::kKeySpace});
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind->view()->isVisible(); })) << "the list opened";
    screens.screenshot("client-kind-list-open.png");

    user.chord({XTestDriver::kKeyEscape});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !kind->view()->isVisible(); })) << "Escape closed the list";
    QTest::qWait(100);
    EXPECT_TRUE(address->isVisible()) << "and left the form open";
    screens.screenshot("client-kind-list-closed.png");
    user.chord({XTestDriver::kKeyEscape});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !address->isVisible(); })) << "a second Escape closed the form";
    ASSERT_TRUE(screens.openAddForm());
    user.chord({XTestDriver::kKeyEscape});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !address->isVisible(); })) << "Escape in a field closes the form";

    const auto shortcut = screens.commands->focusNavigation()->shortcut();
    EXPECT_EQ(shortcut, QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_N));
    EXPECT_EQ(client::localShortcut(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_N, false),
              client::LocalShortcut::focusNavigation)
        << "the video surface takes the same keys";
    user.chord({XTestDriver::kKeySuper, XTestDriver::kKeyShift, XTestDriver::kKeyN});
    EXPECT_TRUE(QTest::qWaitFor([&] { return screens.state->navigationRequest()() == 1; }));
}

TEST(ShellTest, TheConnectionMenuFollowsTheSession) {
    ORVANTA_REQUIRE_SCREENS();
    Screens screens;
    auto* commands = screens.commands;
    for (auto* action :
         {commands->list(), commands->gameKeyboard(), commands->disconnectSession(), commands->backToHosts()}) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    EXPECT_TRUE(commands->showClientFromMenu()->isEnabled());
    EXPECT_EQ(commands->showClient()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    EXPECT_EQ(commands->settings()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(commands->focusNavigation()->shortcut(), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_N));
    EXPECT_EQ(commands->list()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    EXPECT_EQ(commands->connectionMenu()->title(), "接続");

    commands->focusNavigation()->trigger();
    EXPECT_EQ(screens.state->navigationRequest()(), 1);
}

TEST(ShellTest, SettingsRowsStoreWhatTheUserChanges) {
    ORVANTA_REQUIRE_SCREENS();
    Screens screens;
    screens.settings->set(client::ClientSettingsSection::kCursorScaleKey, 1.13);
    screens.settings->set(client::ClientModel::kDeviceNameKey, "old");
    client::ClientDeviceNameField name(screens.settings, "test-machine");
    client::ClientSettingsSection section(screens.model, *screens.hub, screens.settings);

    EXPECT_EQ(name.field()->placeholderText(), "test-machine");
    name.field()->selectAll();
    QInputMethodEvent typed;  // Japanese arrives through the input method
    typed.setCommitString(" 居間 ");
    QApplication::sendEvent(name.field(), &typed);
    EXPECT_EQ(screens.settings->string(client::ClientModel::kDeviceNameKey), " 居間 ") << "stored exactly as typed";
    name.field()->selectAll();
    QTest::keyClick(name.field(), Qt::Key_Backspace);
    EXPECT_EQ(screens.settings->string(client::ClientModel::kDeviceNameKey), "");

    EXPECT_FALSE(section.aspectFit()->isEnabledTo(&section)) << "no host, nothing to set";
    EXPECT_EQ(section.target()->text(), "クライアントで接続先を選んでください。");
    EXPECT_EQ(section.cursorScale()->valueText()->text(), "1.25倍");
    EXPECT_EQ(section.cursorScale()->slider()->value(), 3);
    EXPECT_EQ(screens.settings->real(client::ClientSettingsSection::kCursorScaleKey), 1.13) << "shown, not stored";
    QTest::keyClick(section.cursorScale()->slider(), Qt::Key_Right);
    EXPECT_EQ(screens.settings->real(client::ClientSettingsSection::kCursorScaleKey), 1.5);

    const auto entry = *screens.model->hosts().addOrUpdate("https://den.example:8443", "token", "HOST-D",
                                                           client::HostListStore::Kind::mac);
    screens.model->hosts().setDisplayAspect(std::nullopt, 0.3, entry.id);
    QTest::qWait(0);
    EXPECT_TRUE(section.aspectFit()->isEnabledTo(&section));
    EXPECT_EQ(section.target()->text(), "接続先：den");
    EXPECT_EQ(section.displayScale()->slider()->value(), 1);
    EXPECT_EQ(section.displayScale()->valueText()->text(), "0.3倍");
    QTest::keyClick(section.displayScale()->slider(), Qt::Key_Right);
    EXPECT_EQ(screens.model->hosts().selected()->displayAspectScale, 0.5);
    Screens::click(section.aspectFit()->control());
    EXPECT_EQ(screens.model->hosts().selected()->displayAspectFit, true);

    auto* share = section.toggle("クリップボードを常に共有");
    ASSERT_TRUE(share);
    const bool sharing = screens.hub->enabled();
    Screens::click(share->control());
    EXPECT_EQ(screens.hub->enabled(), !sharing);
    Screens::click(section.toggle("音声")->control());
    EXPECT_EQ(screens.settings->boolean(client::ClientModel::kAudioEnabledKey), false);
}

}  // namespace
}  // namespace orvanta::testing
