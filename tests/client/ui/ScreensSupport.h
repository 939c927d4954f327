// The client's screens as the application builds them, on the test's X server under a window
// manager, over the real client model with real network clients: the window, its state, the model
// and what they are made from. Each test makes its own; screenshots go to the test artifacts.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>

#include "base/DispatchQueue.h"
#include "client/ui/ClientCommands.h"
#include "client/ui/ClientSettings.h"
#include "client/ui/ClientWindow.h"
#include "clipboard/ClipboardSync.h"
#include "platform/beast/BeastHttpClient.h"
#include "platform/beast/BeastWebSocketClient.h"
#include "platform/pulse/PulseAudioOutput.h"
#include "platform/qt/QtMainExecutor.h"
#include "support/FakePasteboard.h"
#include "support/FakeServiceBrowser.h"
#include "support/MemorySecretStore.h"
#include "support/MemorySettings.h"
#include "support/QtWidgetsApp.h"
#include "support/XvfbFixture.h"
#include "ui/UnifiedWindow.h"

namespace orvanta::testing {

inline constexpr int kNetworkWaitMillis = 20'000;

class Screens {
public:
    Screens() {
        hub = std::make_unique<clipboard::ClipboardSync>(main, *settings, *board, codec, [] { return "screens"; });
        model = client::ClientModel::create({
            .main = main,
            .clock = base::SystemClock::shared(),
            .defaults = settings,
            .standaloneSuite = nullptr,
            .secrets = secrets,
            .sockets = std::make_shared<platform::BeastWebSocketClient>(),
            .http = std::make_shared<platform::BeastHttpClient>(),
            .pasteboard = board,
            .hub = *hub,
            .audioQueue = audioQueue,
            .audioOutput = [] { return std::make_unique<platform::pulse::PulseAudioOutput>(); },
            .mainScreenScale = [] { return std::optional<double>(1); },
            .machineInfo = "/nonexistent/machine-info",
        });
        state = ui::UnifiedWindowState::create(main, model, nullptr);
        const client::ClientScreens clientScreens{.main = main,
                                                  .clock = base::SystemClock::shared(),
                                                  .model = model,
                                                  .windowState = state,
                                                  .defaults = settings,
                                                  .hub = *hub,
                                                  .browsers = browsers.factory()};
        const auto clientParts =
            client::clientWindowParts(clientScreens, [this](client::ClientCommands* made) { commands = made; });
        window = std::make_unique<ui::UnifiedWindow>(ui::UnifiedWindowParts{
            .state = state,
            .defaults = settings,
            .clientSide = clientParts.side,
            .clientCommands = clientParts.commands,
            .hostSide = {},
            .settingsPage = [this](QWidget* parent) -> QWidget* {
                return new client::ClientSettingsPage(model, *hub, settings, "test-machine", state, parent);
            },
            .firstShown = {},
            .fittingHeight = {},
            .frameHeight = {},
        });
    }
    ~Screens() {
        model->connection().disconnect();
        window.reset();
        QTest::qWait(0);
    }

    // Shows the window and waits for the state to adopt it.
    bool open() {
        window->openWindow();
        return QTest::qWaitForWindowActive(window.get()) &&
               QTest::qWaitFor([this] { return state->hasVisibleWindow(); }, kNetworkWaitMillis);
    }

    // Shows the window on the client side, with room for two columns.
    bool openOnClientSide() {
        if (!open()) return false;
        window->resize(900, 640);
        click(find<QAbstractButton>("clientTab"));
        return true;
    }
    // Opens the add-and-pair form with "追加"; its address field once it has the focus, else null.
    QLineEdit* openAddForm() const {
        click(find<QAbstractButton>("addButton"));
        auto* address = find<QLineEdit>("addressField");
        return QTest::qWaitFor([&] { return address->hasFocus(); }) ? address : nullptr;
    }

    template <class T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    // The visible label showing exactly `text`, or null.
    QLabel* label(const QString& text) const {
        for (auto* each : window->findChildren<QLabel*>()) {
            if (each->text() == text && each->isVisible()) return each;
        }
        return nullptr;
    }
    static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    void screenshot(const std::string& name) const {
        QTest::qWait(50);
        EXPECT_TRUE(window->grab().save(artifactPath(name))) << name;
    }

    platform::qt::QtMainExecutor main;
    base::DispatchQueue audioQueue{"clientcore.audio"};
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FakePasteboard> board = std::make_shared<FakePasteboard>();
    FakeImageCodec codec;
    FakeServiceBrowsers browsers;
    std::unique_ptr<clipboard::ClipboardSync> hub;
    std::shared_ptr<client::ClientModel> model;
    std::shared_ptr<ui::UnifiedWindowState> state;
    std::unique_ptr<ui::UnifiedWindow> window;
    // The client's menu items, made with the window.
    client::ClientCommands* commands = nullptr;
};

}  // namespace orvanta::testing
