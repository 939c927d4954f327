// The host's screens under Xvfb with a window manager: the application in this process over the
// real host on the test's X display and PulseAudio server, a device pairing over loopback; and the
// host screen alone over a hand-fed host where the test must hold revocations in flight.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <deque>
#include <fstream>
#include <future>

#include "app/Application.h"
#include "app/BuildInfo.h"
#include "base/FileSecretStore.h"
#include "clipboard/ClipboardSync.h"
#include "host/transport/HostPairLink.h"
#include "host/ui/HostSettingsView.h"
#include "host/ui/HostWindow.h"
#include "host/ui/PairedDevices.h"
#include "support/FakeHostDevice.h"
#include "support/FreshAccount.h"
#include "support/PairedRecords.h"
#include "support/PulseFixture.h"
#include "support/QtWidgetsApp.h"
#include "support/TempDir.h"
#include "support/X11TestWindows.h"
#include "support/XvfbFixture.h"
#include "ui/PhraseText.h"

namespace orvanta::host::ui {
namespace {

using orvanta::testing::artifactPath;
using orvanta::testing::pairedInJanuary;
constexpr int kWaitMillis = 20'000;

void screenshot(QWidget* window, const std::string& name) {
    QTest::qWait(50);
    EXPECT_TRUE(window->grab().save(artifactPath(name))) << name;
}

using orvanta::testing::FreshAccount;

std::string pairLinkFor(const std::string& code) { return "https://host.example.ts.net/pair?code=" + code; }

// The application on any free ports, unadvertised, with pair links of its own.
std::unique_ptr<app::Application> application() {
    app::ApplicationOptions options;
    options.server.loopback.port(0);
    options.server.lan.port(0);
    options.advertise = false;
    options.pairLinkLookup = [](const std::string& code) { return std::optional(pairLinkFor(code)); };
    auto created = app::Application::create(options);
    EXPECT_TRUE(created) << created.error();
    return created ? std::move(*created) : nullptr;
}

TEST(HostScreensTest, TheApplicationServesPairsAndRemovesADevice) {
    ORVANTA_REQUIRE_XVFB(orvanta::testing::XvfbOptions{.windowManager = true});
    ORVANTA_REQUIRE_PULSE();
    static_cast<void>(pulse);  // the host's audio capture finds it through PULSE_SERVER
    orvanta::testing::qtWidgetsApp();
    FreshAccount account;

    const auto created = application();
    ASSERT_TRUE(created);
    auto& application = *created;
    auto& window = application.window();
    EXPECT_EQ(window.windowTitle(), "Orvanta");
    // The host exists with the window but listens only once the window is first shown.
    EXPECT_EQ(application.host().loopbackPort(), std::nullopt);
    EXPECT_EQ(clipboard::ClipboardSync::shared(), &application.host().clipboardHub());
    application.openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto& state = *application.hostSource().state;
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().listenState == ListenState::ready; }, kWaitMillis));
    auto* status = window.findChild<QLabel*>("hostStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "待受中");
    EXPECT_GE(window.width(), 760);

    // Room for the QR and the list beside it in the screenshots.
    window.resize(760, 640);
    auto* issue = window.findChild<QAbstractButton*>("issueCode");
    ASSERT_NE(issue, nullptr);
    QTest::mouseClick(issue, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().pairLink.has_value(); }, kWaitMillis));
    const std::string code = *state().codeText;
    EXPECT_EQ(code.size(), 12u);
    auto* note = window.findChild<QLabel*>("codeNote");
    EXPECT_TRUE(note->isVisible());
    std::string plain = code;
    std::erase(plain, '-');
    std::string spaced;
    for (char c : plain) spaced += std::string(spaced.empty() ? "" : " ") + c;
    EXPECT_EQ(window.findChild<QWidget*>("codeRow")->accessibleDescription().toStdString(), spaced);

    // The QR drawn on screen holds the link: every module, read back from the pixels, matches
    // the encoder's matrix for that link.
    const auto expected = HostPairLink::qr(pairLinkFor(code));
    ASSERT_TRUE(expected);
    EXPECT_EQ(state().pairLink->link, pairLinkFor(code));
    auto* qr = window.findChild<QLabel*>("pairQr");
    ASSERT_TRUE(qr->isVisible());
    const QImage drawn = qr->pixmap().toImage();
    ASSERT_EQ(drawn.width(), expected->size * 3 + 24);
    for (int y = 0; y < expected->size; ++y) {
        for (int x = 0; x < expected->size; ++x) {
            const bool dark = qGray(drawn.pixel(12 + 3 * x + 1, 12 + 3 * y + 1)) < 128;
            ASSERT_EQ(dark, expected->dark(x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(qGray(drawn.pixel(2, 2)), 255);  // the white padding
    screenshot(&window, "host-main-code.png");

    // A device pairs over loopback with the code on screen and shows up in the list.
    const auto port = application.host().loopbackPort();
    ASSERT_TRUE(port);
    auto paired = std::async(std::launch::async, [&] {
        return orvanta::testing::postPair(*port, orvanta::testing::pairBody(code, "tab-1", "Tab"));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return paired.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                kWaitMillis));
    EXPECT_EQ(paired.get().status, "200 OK");
    auto* devices = dynamic_cast<PairedDevicesView*>(window.findChild<QWidget*>("pairedDevices"));
    ASSERT_NE(devices, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices->control("tab-1") != nullptr; }, kWaitMillis));
    EXPECT_FALSE(window.findChild<QLabel*>("noDevices")->isVisible());
    EXPECT_FALSE(state().codeText.has_value());  // used once
    screenshot(&window, "host-main.png");

    QTest::mouseClick(devices->control("tab-1"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices->confirmation() != nullptr; }));
    EXPECT_EQ(devices->confirmation()->text(), "Tabのペアリングを解除しますか？");
    screenshot(devices->confirmation(), "host-remove-confirmation.png");
    QTest::mouseClick(devices->confirmation()->findChild<QAbstractButton*>("confirmRemoval"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return state().devices.empty() && devices->control("tab-1") == nullptr; }, kWaitMillis));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<QLabel*>("noDevices")->isVisible(); }));
    // The revocation's answer comes after the list has changed.
    auto* result = window.findChild<QLabel*>("removalResult");
    EXPECT_TRUE(QTest::qWaitFor([&] { return result->text() == "端末を削除しました"; }, kWaitMillis))
        << result->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return issue->hasFocus(); }));

    // The settings page in place of the host side.
    QTest::mouseClick(window.navigation()->button(), Qt::LeftButton);
    const auto settingsPage = [&] {
        return dynamic_cast<HostSettingsView*>(window.findChild<QWidget*>("settingsPage"));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return settingsPage() != nullptr; }));
    auto* settings = settingsPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->isVisible(); }));
    EXPECT_FALSE(window.hostLayer()->isVisible());
    auto* screenStatus = settings->findChild<QWidget*>("permission:screenRecording")->findChild<QLabel*>("status");
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenStatus->text().contains("許可済み"); }));
    screenshot(&window, "host-settings.png");

    // Side by side from a page 720 points wide.
    window.resize(719, window.height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings->width() == 719 && !settings->twoColumns(); }));
    window.resize(720, window.height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings->width() == 720 && settings->twoColumns(); }));

    // The login item is an autostart entry of this account.
    auto* login = settings->findChild<QWidget*>("loginItem")->findChild<QAbstractButton*>();
    const auto entry = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "orvanta.desktop";
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(login->isChecked());
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Made and removed outside the application while the user is in another one: the switch
    // reads it again on coming back.
    auto other = orvanta::testing::X11TestWindows::open(display);
    ASSERT_TRUE(other) << other.error();
    const auto awayAndBack = [&](const std::function<void()>& meanwhile) {
        const auto away = (*other)->create({.title = "elsewhere"});
        ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
        meanwhile();
        (*other)->destroy(away);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    };
    awayAndBack([&] {
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry) << LoginItem::desktopEntry("/usr/bin/orvanta");
    });
    EXPECT_TRUE(login->isChecked());
    awayAndBack([&] { std::filesystem::remove(entry); });
    EXPECT_FALSE(login->isChecked());

    // The diagnostic summary goes to the clipboard.
    QTest::mouseClick(settings->copySummaryButton(), Qt::LeftButton);
    EXPECT_EQ(settings->copiedNote()->text(), "コピーしました");
    // Its first lines: this build, and this system as it names itself.
    const QStringList summary = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_GE(summary.size(), 2);
    EXPECT_EQ(summary[0].toStdString(),
              "Orvanta " + std::string(app::appVersion()) + "（ビルド " + std::string(app::appBuild()) + "）");
    EXPECT_FALSE(app::appVersion().empty());
    if (std::filesystem::exists(std::filesystem::path(ORVANTA_SOURCE_DIR) / ".git"))
        EXPECT_FALSE(app::appBuild().empty()) << "built from a checkout";
    const std::string system = summary[1].toStdString();
    const std::string osRelease = orvanta::testing::readFile("/etc/os-release");
    const auto pretty = osRelease.find("PRETTY_NAME=\"");
    ASSERT_NE(pretty, std::string::npos) << osRelease;
    const auto name = osRelease.substr(pretty + 13, osRelease.find('"', pretty + 13) - pretty - 13);
    EXPECT_TRUE(system.starts_with(name + "（Linux ")) << system;
}

TEST(HostScreensTest, ADebugRunOpensOnTheClientSideAndTheHostStillStarts) {
    ORVANTA_REQUIRE_XVFB(orvanta::testing::XvfbOptions{.windowManager = true});
    orvanta::testing::qtWidgetsApp();
    FreshAccount account;
    orvanta::testing::TempDir logs{"debug-run"};
    ::setenv("TESSARIL_CLIENT_DEBUG_LOG", (logs.path() / "client.log").c_str(), 1);
    const auto created = application();
    ::unsetenv("TESSARIL_CLIENT_DEBUG_LOG");
    ASSERT_TRUE(created);
    auto& window = created->window();
    created->openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.clientSide()->isVisible() && !window.hostLayer()->isVisible(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return created->host().loopbackPort().has_value(); }, kWaitMillis));
}

// ---------------------------------------------------------------------------------------------

// A host fed by hand: revocations wait until the test answers them.
struct HandFedHost {
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::deque<std::pair<std::string, std::function<void(bool)>>> pending;
    std::vector<std::string> revoked;
    std::vector<std::string> copied;

    HostScreenSource source() {
        return {.state = state,
                .issueCode = [] {},
                .revoke =
                    [this](const std::string& id, std::function<void(bool)> done) {
                        revoked.push_back(id);
                        pending.emplace_back(id, std::move(done));
                    },
                .setHighRes = {},
                .setBlackout = {},
                .copy =
                    [this](const std::string& text) {
                        copied.push_back(text);
                        return true;
                    }};
    }
    void publish(const std::function<void(HostPublishedState&)>& change) {
        auto next = (*state)();
        change(next);
        state->assign(next);
    }
};

void confirmRemoval(PairedDevicesView& devices, const std::string& key) {
    QTest::mouseClick(devices.control(key), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.confirmation() != nullptr; }));
    QTest::mouseClick(devices.confirmation()->findChild<QAbstractButton*>("confirmRemoval"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.confirmation() == nullptr; }));
}

TEST(HostScreensTest, ShowingTheScreenAgainDoesNotLetASecondRemovalStartWhileOneIsInFlight) {
    ORVANTA_REQUIRE_XVFB(orvanta::testing::XvfbOptions{.windowManager = true});
    orvanta::testing::qtWidgetsApp();
    HandFedHost host;
    host.publish([](HostPublishedState& s) {
        s.listenState = ListenState::ready;
        s.devices = {pairedInJanuary("a", "A", 3), pairedInJanuary("b", "B", 2)};
    });
    HostWindow window(host.source());
    window.resize(760, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto& devices = *window.devices();
    confirmRemoval(devices, "a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.revoked.size() == 1; }));

    window.hide();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_NE(devices.control("b"), nullptr);
    EXPECT_FALSE(devices.control("b")->isEnabled());
    QTest::mouseClick(devices.control("b"), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(devices.confirmation(), nullptr);
    EXPECT_EQ(host.revoked, (std::vector<std::string>{"a"}));

    // The revocation answers: the list loses the record, the buttons come back, focus moves on.
    host.publish([](HostPublishedState& s) { s.devices = {pairedInJanuary("b", "B", 2)}; });
    auto [id, done] = std::move(host.pending.front());
    host.pending.pop_front();
    done(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.control("b") && devices.control("b")->isEnabled(); }));
    // The window's focus child, whether or not the window manager keeps the window active.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.focusWidget() == devices.control("b"); }));
    confirmRemoval(devices, "b");
    EXPECT_EQ(host.revoked, (std::vector<std::string>{"a", "b"}));
}

TEST(HostScreensTest, ColumnsCodeCellsBadgesAndOlderRecords) {
    ORVANTA_REQUIRE_XVFB(orvanta::testing::XvfbOptions{.windowManager = true});
    orvanta::testing::qtWidgetsApp();
    HandFedHost host;
    host.publish([](HostPublishedState& s) {
        s.listenState = ListenState::ready;
        s.codeText = "AB3D-EF7H-JK";
        s.devices = {pairedInJanuary("t2", "Tab", 5), pairedInJanuary("t1", "Tab", 4),
                     pairedInJanuary("p", "Phone", 2)};
        s.links = {{"p", {LinkRole::waitingReturn, ConnectionRoute::local}}};
    });
    HostWindow window(host.source());
    window.resize(719, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(window.wide());
    window.resize(720, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.wide(); }));

    auto* code = window.findChild<QWidget*>("codeRow");
    EXPECT_EQ(code->size(), QSize(300, 50));
    QTest::mouseClick(code, Qt::LeftButton);
    EXPECT_EQ(host.copied, (std::vector<std::string>{"AB3D-EF7H-JK"}));
    EXPECT_EQ(window.statusBar()->text()->text(), "待受中");

    auto& devices = *window.devices();
    ASSERT_NE(devices.control("toggle:Tab"), nullptr);
    EXPECT_EQ(devices.control("t1"), nullptr);
    EXPECT_EQ(devices.control("toggle:Tab")->text(), "以前の記録 1件");
    QTest::mouseClick(devices.control("toggle:Tab"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.control("t1") != nullptr; }));
    EXPECT_EQ(devices.control("toggle:Tab")->accessibleDescription(), "展開中");
    auto* phone = devices.findChild<QWidget*>("record:p");
    ASSERT_NE(phone, nullptr);
    EXPECT_EQ(phone->findChild<QLabel*>("badge")->text(), "復帰中…");
    screenshot(&window, "host-main-older-records.png");

    // A bulk confirmation that another pairing made stale revokes nothing.
    QTest::mouseClick(devices.control("bulk:Tab"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.confirmation() != nullptr; }));
    EXPECT_EQ(devices.confirmation()->text(), "「Tab」の以前の記録 1件を削除しますか？");
    host.publish([](HostPublishedState& s) { s.devices.push_back(pairedInJanuary("t0", "Tab", 1)); });
    QTest::mouseClick(devices.confirmation()->findChild<QAbstractButton*>("confirmRemoval"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.removal().result().has_value(); }));
    EXPECT_EQ(devices.findChild<QLabel*>("removalResult")->text(), "記録が更新されました。もう一度確認してください");
    EXPECT_TRUE(host.revoked.empty());

    // Return in the confirmation cancels.
    QTest::mouseClick(devices.control("p"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.confirmation() != nullptr; }));
    EXPECT_NE(devices.confirmation()->informativeText() + devices.confirmation()->text(), "");
    QTest::keyClick(devices.confirmation(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.confirmation() == nullptr; }));
    EXPECT_TRUE(host.revoked.empty());
}

// A name of white space alone, ideographic spaces too, is no name: the row, the status line and
// the confirmation all say "名前のない端末". The confirmation is wide enough for each of its lines.
TEST(HostScreensTest, ANameOfWhiteSpaceShowsAsUnnamedAndTheConfirmationKeepsItsLinesWhole) {
    ORVANTA_REQUIRE_XVFB(orvanta::testing::XvfbOptions{.windowManager = true});
    orvanta::testing::qtWidgetsApp();
    HandFedHost host;
    host.publish([](HostPublishedState& s) {
        s.listenState = ListenState::ready;
        s.devices = {pairedInJanuary("w2", "\u3000\u3000", 5), pairedInJanuary("w1", "\u3000", 4)};
        s.links = {{"w2", {LinkRole::main, ConnectionRoute::local}}};
    });
    HostWindow window(host.source());
    window.resize(760, 520);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.statusBar()->text()->text(), "接続中 · 名前のない端末");
    auto& devices = *window.devices();
    const auto shownName = [&](const char* id) {
        const auto* row = devices.findChild<QWidget*>(QString("record:") + id);
        return row ? row->findChildren<QLabel*>().value(0)->text() : QString();
    };
    EXPECT_EQ(shownName("w2"), "名前のない端末");
    ASSERT_NE(devices.control("toggle:名前のない端末"), nullptr) << "both records are one group";
    screenshot(&window, "host-main-unnamed-device.png");

    QTest::mouseClick(devices.control("w2"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.confirmation() != nullptr; }));
    auto* confirmation = devices.confirmation();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(confirmation));
    EXPECT_EQ(confirmation->text(), "名前のない端末のペアリングを解除しますか？");
    const QString message = confirmation->informativeText();
    EXPECT_TRUE(message.startsWith("最新の記録（")) << message.toStdString();
    EXPECT_TRUE(
        message.endsWith("）を削除します。以前の記録1件は残ります。\n"
                         "次に接続するには、もう一度ペアリングが必要です。\n接続が切断されます。"))
        << message.toStdString();
    for (const char* name : {"alertText", "alertInformativeText"}) {
        const auto* label = confirmation->findChild<QLabel*>(name);
        const auto lines =
            orvanta::ui::phraseLines(label->text(), QFontMetricsF(label->font()), label->contentsRect().width());
        EXPECT_EQ(lines, label->text().split('\n')) << label->text().toStdString();
    }
    screenshot(confirmation, "host-remove-confirmation-unnamed.png");
    QTest::keyClick(confirmation, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.confirmation() == nullptr; }));
    EXPECT_TRUE(host.revoked.empty());
}

// A widget wholly in view within its window: no scroll view or frame around it cuts it off.
bool whollyShown(const QWidget* widget) {
    if (!widget || !widget->isVisible()) return false;
    for (const QWidget* around = widget->parentWidget(); around; around = around->parentWidget()) {
        if (!around->rect().contains(QRect(widget->mapTo(around, QPoint(0, 0)), widget->size()))) return false;
        if (around->isWindow()) break;
    }
    return true;
}

// The first window is as tall as the host side's content with the devices paired before this
// start, so that every one of them and the note under a new code are in view without scrolling.
TEST(HostScreensTest, TheFirstWindowIsTallEnoughForTheDevicesPairedBefore) {
    ORVANTA_REQUIRE_XVFB(orvanta::testing::XvfbOptions{.windowManager = true});
    orvanta::testing::qtWidgetsApp();
    FreshAccount account;
    std::vector<std::string> ids;
    {
        DeviceRegistry registry(std::make_shared<base::FileSecretStore>(base::FileSecretStore::defaultDirectory()));
        for (int i = 1; i <= 10; ++i) {
            ids.push_back("device-" + std::to_string(i));
            ASSERT_TRUE(registry.registerDevice(ids.back(), "端末 " + std::to_string(i)));
        }
    }
    const auto created = application();
    ASSERT_TRUE(created);
    auto& window = created->window();
    created->openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* devices = dynamic_cast<PairedDevicesView*>(window.findChild<QWidget*>("pairedDevices"));
    ASSERT_NE(devices, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices->findChild<QWidget*>("record:device-10") != nullptr; }));
    EXPECT_EQ(window.width(), 760);
    EXPECT_GT(window.height(), 300) << window.height();
    // Once the list has settled after the host's first news.
    const auto allShown = [&] {
        return std::ranges::all_of(ids, [&](const std::string& id) { return whollyShown(devices->control(id)); });
    };
    EXPECT_TRUE(QTest::qWaitFor(allShown));
    for (const auto& id : ids) EXPECT_TRUE(whollyShown(devices->control(id))) << id;
    screenshot(&window, "host-main-ten-devices.png");

    QTest::mouseClick(window.findChild<QAbstractButton*>("issueCode"), Qt::LeftButton);
    const auto& state = *created->hostSource().state;
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().pairLink.has_value(); }, kWaitMillis));
    EXPECT_TRUE(QTest::qWaitFor([&] { return whollyShown(window.findChild<QLabel*>("codeNote")); }));
    screenshot(&window, "host-main-ten-devices-code.png");
}

// On a screen only 330 high the new window, frame and all, stays on it.
TEST(HostScreensTest, ANewWindowFitsASmallScreenWithItsFrame) {
    ORVANTA_REQUIRE_XVFB(orvanta::testing::XvfbOptions{.width = 640, .height = 330, .windowManager = true});
    orvanta::testing::qtWidgetsApp();
    FreshAccount account;
    const auto created = application();
    ASSERT_TRUE(created);
    auto& window = created->window();
    created->openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().height() > window.height(); }))
        << "the window manager framed the window";
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_EQ(screen.height(), 330);
    EXPECT_GE(window.frameGeometry().top(), screen.top());
    EXPECT_LE(window.frameGeometry().bottom(), screen.bottom());
    EXPECT_GE(window.centralWidget()->height() + window.menuBar()->height(), 300) << "no lower than the least height";
    QTest::qWait(50);
    EXPECT_TRUE(window.screen()->grabWindow(0).save(orvanta::testing::artifactPath("host-window-small-screen.png")));
}

}  // namespace
}  // namespace orvanta::host::ui
