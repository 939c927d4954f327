// The assembled application's client side, driven as a user drives it on a desktop of the test's
// own: paired with this same application's host it knows the host for its own, and a host that a
// nearby-hosts listing finds over the suite's private Avahi daemon pairs and connects at the
// "<name>.local" address it is listed with, though this system's resolver knows no such name.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QTest>

#include "app/Application.h"
#include "client/session/ClipboardOutbound.h"
#include "client/ui/ClientCommands.h"
#include "client/ui/ClientSettings.h"
#include "clipboard/ClipboardSync.h"
#include "platform/beast/HostLookUp.h"
#include "support/AvahiFixture.h"
#include "support/FreshAccount.h"
#include "support/PulseFixture.h"
#include "support/QtWidgetsApp.h"
#include "support/TempDir.h"
#include "support/TestHostProcess.h"
#include "support/XvfbFixture.h"

// Fontconfig, loaded by the toolkit, keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace orvanta::testing {
namespace {

constexpr int kWaitMillis = 30'000;
using State = client::ConnectionManager::State;

// The application on the test's desktop, its window open on the client side, its host listening
// on ephemeral ports and advertising nothing.
class OpenApplication {
public:
    bool open() {
        app::ApplicationOptions options;
        options.server.loopback.port(0);
        options.server.lan.port(0);
        options.advertise = false;
        auto created = app::Application::create(options);
        if (!created) {
            ADD_FAILURE() << created.error();
            return false;
        }
        application = std::move(*created);
        application->openWindow();
        if (!QTest::qWaitForWindowExposed(&window())) return false;
        application->commands().showClient()->trigger();
        return QTest::qWaitFor([&] { return application->host().loopbackPort().has_value(); }, kWaitMillis);
    }
    ~OpenApplication() {
        application.reset();
        QTest::qWait(0);
    }

    ui::UnifiedWindow& window() { return application->window(); }
    client::ClientModel& model() { return application->clientModel(); }
    template <class T = QWidget>
    T* find(const QString& name) {
        return window().findChild<T*>(name);
    }
    // The widgets have no meta-object of their own, so the type is told apart by C++.
    template <class T>
    T* findOfType() {
        for (auto* widget : window().findChildren<QWidget*>()) {
            if (auto* found = dynamic_cast<T*>(widget)) return found;
        }
        return nullptr;
    }
    void screenshot(const std::string& name) {
        QTest::qWait(50);
        EXPECT_TRUE(window().grab().save(artifactPath(name))) << name;
    }

    // Types the code into the open add-and-pair form and waits for the pairing to end.
    bool pairWithCode(const std::string& code) {
        auto* field = find<QLineEdit>("codeField");
        if (!QTest::qWaitFor([&] { return field->hasFocus(); })) return false;
        QTest::keyClicks(field, QString::fromStdString(code));
        QTest::keyClick(field, Qt::Key_Return);
        return QTest::qWaitFor([&] { return !model().hosts().isEmpty() && !model().pairing()(); }, kWaitMillis);
    }
    // Presses the saved host's 接続, which has the focus after pairing, and waits for the picture.
    bool connect() {
        auto* button = find<QAbstractButton>("detailButton");
        if (!QTest::qWaitFor([&] { return button && button->hasFocus(); })) return false;
        QTest::keyClick(button, Qt::Key_Return);
        return QTest::qWaitFor([&] { return model().receivedFrame()(); }, kWaitMillis);
    }

    std::unique_ptr<app::Application> application;
};

TEST(ApplicationClientTest, PairedWithItsOwnHostItKnowsItIsConnectedToItself) {
    ORVANTA_REQUIRE_XVFB(XvfbOptions{.windowManager = true});
    ORVANTA_REQUIRE_PULSE();
    static_cast<void>(pulse);  // the host's audio capture finds it through PULSE_SERVER
    qtWidgetsApp();
    FreshAccount account;
    OpenApplication app;
    ASSERT_TRUE(app.open());
    app.window().resize(900, 640);
    app.application->host().clipboardHub().setEnabled(true);
    app.application->host().controller().issueCode();
    const auto& hostState = *app.application->hostSource().state;
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostState().codeText.has_value(); }, kWaitMillis));

    QTest::mouseClick(app.find<QAbstractButton>("addButton"), Qt::LeftButton);
    auto* address = app.find<QLineEdit>("addressField");
    ASSERT_TRUE(QTest::qWaitFor([&] { return address->hasFocus(); }));
    address->selectAll();
    QTest::keyClicks(address, QString("http://127.0.0.1:%1").arg(*app.application->host().loopbackPort()));
    QTest::keyClick(address, Qt::Key_Return);
    ASSERT_TRUE(app.pairWithCode(*hostState().codeText));
    ASSERT_TRUE(app.connect());
    EXPECT_EQ(app.model().session().state(), State::connected);

    EXPECT_TRUE(app.model().isSelfConnection());
    auto* commands = &app.application->commands();
    EXPECT_FALSE(commands->list()->isEnabled()) << "no windows of this same desktop to pick";
    EXPECT_TRUE(commands->disconnectSession()->isEnabled());
    EXPECT_TRUE(app.model().clipboardDialer().workerIds().empty()) << "the clipboard is this machine's already";
    commands->settings()->trigger();
    client::ClientSettingsSection* section = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (section = app.findOfType<client::ClientSettingsSection>()) != nullptr; }));
    EXPECT_FALSE(section->aspectFit()->isEnabledTo(section)) << "the display-aspect rows cannot be edited";
    EXPECT_FALSE(app.model().canEditDisplaySettings());
    app.screenshot("application-self-connection-settings.png");
}

TEST(ApplicationClientTest, ANearbyHostPairsAndConnectsAtItsLocalName) {
    ORVANTA_REQUIRE_XVFB(XvfbOptions{.windowManager = true});
    ORVANTA_REQUIRE_PULSE();
    ORVANTA_REQUIRE_AVAHI();
    qtWidgetsApp();
    auto hostDisplay = XvfbServer::start({.width = 1280, .height = 720});
    ASSERT_TRUE(hostDisplay) << hostDisplay.error();
    TempDir home{"nearby-host"};
    auto host = TestHostProcess::start(ORVANTA_TEST_HOST, home.path(),
                                       {"DISPLAY=" + (*hostDisplay)->display(), "PULSE_SERVER=" + pulse.server()},
                                       {"--advertise"});
    ASSERT_TRUE(host) << host.error();
    FreshAccount account;
    OpenApplication app;
    ASSERT_TRUE(app.open());
    app.window().resize(900, 640);

    QAbstractButton* nearby = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (nearby = app.find<QAbstractButton>("nearbyHost")) != nullptr; }, kWaitMillis))
        << (*host)->output();
    app.screenshot("application-nearby-host.png");
    QTest::mouseClick(nearby, Qt::LeftButton);
    const std::string address = app.find<QLineEdit>("addressField")->text().toStdString();
    ASSERT_TRUE(address.starts_with("http://") && address.ends_with(".local:" + std::to_string((*host)->lanPort())))
        << address;
    const std::string name = address.substr(7, address.rfind(':') - 7);
    ASSERT_FALSE(platform::systemLookUp(name)) << "this system resolves " << name << " itself";

    ASSERT_TRUE(app.pairWithCode((*host)->pairCode())) << (*host)->output();
    EXPECT_EQ(app.model().errorMessage()(), std::nullopt);
    ASSERT_FALSE(app.model().hosts().isEmpty());
    EXPECT_EQ(app.model().hosts().entries().front().baseURL, address) << "saved as it was listed";
    ASSERT_TRUE(app.connect()) << (*host)->output();
    EXPECT_EQ(app.model().session().state(), State::connected);
    app.screenshot("application-nearby-host-session.png");
}

}  // namespace
}  // namespace orvanta::testing
