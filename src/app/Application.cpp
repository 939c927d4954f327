#include "app/Application.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/BuildInfo.h"
#include "base/FileSecretStore.h"
#include "base/JsonFileSettings.h"
#include "client/directory/SelfConnectionGuard.h"
#include "client/directory/StandaloneClientImport.h"
#include "client/ui/ClientCommands.h"
#include "client/ui/ClientSettings.h"
#include "client/ui/ClientWindow.h"
#include "clipboard/ClipboardSync.h"
#include "debug/ui/ClientAutomation.h"
#include "host/transport/Support.h"
#include "host/ui/HostSettingsView.h"
#include "host/ui/HostWindow.h"
#include "platform/ComputerName.h"
#include "platform/avahi/AvahiHostNames.h"
#include "platform/avahi/AvahiServiceBrowser.h"
#include "platform/beast/BeastHttpClient.h"
#include "platform/beast/BeastWebSocketClient.h"
#include "platform/pulse/PulseAudioOutput.h"
#include "platform/x11/X11Capabilities.h"
#include "platform/x11/X11FrameExtents.h"

namespace orvanta::app {
namespace {

void hostLog(std::string_view line) { host::Log::info(line); }

// A window manager answers at once; one that does not answer within this adds no frame.
constexpr auto kFrameAnswerWait = std::chrono::milliseconds(500);

// The window manager's frame around the window, asked before the window is shown.
double frameHeight(const std::string& display, const QWidget& window) {
    auto x = platform::x11::XConnection::open(display);
    if (!x) return 0;
    const auto extents =
        platform::x11::requestFrameExtents(**x, static_cast<xcb_window_t>(window.winId()), kFrameAnswerWait);
    return extents ? (extents->top + extents->bottom) / window.devicePixelRatioF() : 0;
}

// Nearby hosts are listed as "<name>.local": a name the system cannot resolve is asked of Avahi.
platform::HostLookUp clientLookUp() {
    return platform::withLocalNames([](const std::string& host) { return platform::lookUpLocalName(host); });
}

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> Application::create(ApplicationOptions options) {
    std::unique_ptr<Application> application(new Application);
    if (auto built = application->build(std::move(options)); !built) return std::unexpected(built.error());
    return application;
}

Application::~Application() {
    window_.reset();
    if (model_) model_->connection().disconnect();
    permissions_.reset();
    // The controller reaches the hub until it is gone; the client model holds it by reference.
    host_.reset();
    model_.reset();
    clipboard::ClipboardSync::setShared(nullptr);
    hub_.reset();
    clipboard::ClipboardSync::diagnosticLog = nullptr;
    probeQueue_.stop();
    audioQueue_.stop();
}

std::expected<void, std::string> Application::build(ApplicationOptions options) {
    clipboard::ClipboardSync::diagnosticLog = [](const std::string& line) { hostLog(line); };
    defaults_ = base::JsonFileSettings::openStandard(base::JsonFileSettings::defaultDirectory(),
                                                     [](const std::string& line) { hostLog(line); });
    pasteboard_ = std::make_shared<platform::qt::QtPasteboard>();
    images_ = std::make_shared<platform::qt::QtImageCodec>();
    startBackgroundConnections();

    // The host comes into being before the window's content and starts nothing yet.
    HostAssemblyOptions hostOptions;
    hostOptions.server = options.server;
    hostOptions.advertise = options.advertise;
    hostOptions.display = options.display;
    hostOptions.main = &main_;
    hostOptions.settings = defaults_;
    hostOptions.secrets = secrets_;
    hostOptions.clipboardHub = hub_.get();
    hostOptions.pairLinkLookup = options.pairLinkLookup;
    // The client side of this process must not take this host for another one.
    hostOptions.announceIdentity = [](const std::string& hostId) { client::LocalHostIdentity::publish(hostId); };
    hostOptions.uiBackends = [this] {
        return HostUiBackends{.pasteboard = pasteboard_,
                              .images = images_,
                              .icons = std::make_shared<platform::qt::QtIconRenderer>(),
                              .toolkit = nullptr};
    };
    auto host = HostAssembly::create(std::move(hostOptions));
    if (!host) return std::unexpected(host.error());
    host_ = std::move(*host);

    auto& controller = host_->controller();
    auto published = controller.published();
    auto state = std::make_shared<host::ui::HostState>(published->state());
    published->onChange = [weak = std::weak_ptr(state), published = std::weak_ptr(published)] {
        const auto feed = weak.lock();
        const auto source = published.lock();
        if (feed && source) feed->assign(source->state());
    };
    auto weakController = std::weak_ptr(controller.shared_from_this());
    hostSource_ = {
        .state = state,
        .issueCode =
            [weakController] {
                if (auto c = weakController.lock()) c->issueCode();
            },
        .revoke =
            [weakController](const std::string& id, std::function<void(bool)> done) {
                if (auto c = weakController.lock()) c->revoke(id, std::move(done));
            },
        .setHighRes =
            [weakController](bool on) {
                if (auto c = weakController.lock()) c->setHighRes(on);
            },
        .setBlackout =
            [weakController](bool on) {
                if (auto c = weakController.lock()) c->setBlackout(on);
            },
        .copy = [board = pasteboard_](const std::string& text) { return board->writeText(text); },
    };
    permissions_ = std::make_shared<host::ui::PermissionCenter>(
        main_, probeQueue_,
        host::ui::PermissionCenter::Sources{.capabilities =
                                                [display = options.display] {
                                                    const auto offered = platform::x11::queryCapabilities(display);
                                                    return offered ? host::ui::HostCapabilities{offered->capture,
                                                                                                offered->input}
                                                                   : host::ui::HostCapabilities{};
                                                },
                                            .probe = {}});
    buildWindow(options.display);
    return {};
}

// The one clipboard hub first, then the client's model with its saved hosts, connection manager
// and clipboard dialer.
void Application::startBackgroundConnections() {
    secrets_ = std::make_shared<base::FileSecretStore>(base::FileSecretStore::defaultDirectory());
    hub_ = makeClipboardHub(main_, *pasteboard_, *images_, defaults_, secrets_);
    auto standalone = base::JsonFileSettings::openSuite(base::JsonFileSettings::defaultDirectory(),
                                                        client::StandaloneClientImport::kSuiteName);
    debug_ = debug::DebugSupport::create(debug::environmentSnapshot(), main_, base::SystemClock::shared(), "orvanta");
    model_ = client::ClientModel::create({
        .main = main_,
        .clock = base::SystemClock::shared(),
        .defaults = defaults_,
        .standaloneSuite = standalone ? std::shared_ptr<base::Settings>(*standalone) : nullptr,
        .secrets = secrets_,
        .sockets = std::make_shared<platform::BeastWebSocketClient>(
            platform::BeastWebSocketClient::Options{.trustedCertificatesPem = std::nullopt, .lookUp = clientLookUp()}),
        .http = std::make_shared<platform::BeastHttpClient>(
            platform::BeastHttpClient::Options{.trustedCertificatesPem = std::nullopt, .lookUp = clientLookUp()}),
        .pasteboard = pasteboard_,
        .hub = *hub_,
        .audioQueue = audioQueue_,
        .audioOutput = [] { return std::make_unique<platform::pulse::PulseAudioOutput>(); },
        .log = hostLog,
        .mainScreenScale = []() -> std::optional<double> {
            const QScreen* screen = QGuiApplication::primaryScreen();
            return screen ? std::optional(screen->devicePixelRatio()) : std::nullopt;
        },
    });
}

void Application::buildWindow(const std::string& display) {
    model_->setDebug(debug_);
    if (auto note = client::ClientWindow::importNote(*model_)) debug_->addPendingNote(*note);
    windowState_ = ui::UnifiedWindowState::create(main_, model_, debug_);
    const auto computer = platform::computerName(platform::kMachineInfoPath);
    host::ui::SettingsPageParts settingsParts{
        .permissions = permissions_,
        .defaults = defaults_,
        .deviceNameField = [this, computer] { return new client::ClientDeviceNameField(defaults_, computer); },
        .clientSection = [this] { return new client::ClientSettingsSection(model_, *hub_, defaults_); },
        .windowState = windowState_,
        .log = hostLog,
        .appVersion = std::string(appVersion()),
        .appBuild = std::string(appBuild())};
    const client::ClientScreens clientScreens{
        .main = main_,
        .clock = base::SystemClock::shared(),
        .model = model_,
        .windowState = windowState_,
        .defaults = defaults_,
        .hub = *hub_,
        .browsers = [this](std::string_view type,
                           std::string_view domain) -> std::unique_ptr<platform::ServiceBrowser> {
            return std::make_unique<platform::AvahiServiceBrowser>(main_, std::string(type), std::string(domain));
        }};
    const auto clientParts =
        client::clientWindowParts(clientScreens, [this](client::ClientCommands* commands) { commands_ = commands; });
    window_ = std::make_unique<ui::UnifiedWindow>(ui::UnifiedWindowParts{
        .state = windowState_,
        .defaults = defaults_,
        .clientSide = clientParts.side,
        .clientCommands = clientParts.commands,
        .hostSide = [this](QWidget* parent) -> QWidget* {
            return new host::ui::HostWindow(hostSource_, nullptr, parent);
        },
        .settingsPage = [this, settingsParts](QWidget* parent) -> QWidget* {
            return new host::ui::HostSettingsView(hostSource_, settingsParts, parent);
        },
        .firstShown =
            [this] {
                permissions_->refresh();
                host_->start();
            },
        .fittingHeight =
            [this](double width) {
                constexpr int kSeparator = 1;
                constexpr int kContentInset = 40;
                return double(window_->navigation()->sizeHint().height() + kSeparator +
                              host::ui::HostWindow::measuredHeight(hostSource_, int(width) - kContentInset));
            },
        .frameHeight = [display](const QWidget& window) { return frameHeight(display, window); },
    });
    debug::installClientAutomation(debug_, model_, windowState_, *window_);
    subscriptions_.push_back(hostSource_.state->observe([this](const auto&) { refreshDiscoveryDenied(); }));
    subscriptions_.push_back(permissions_->observe([this] { refreshDiscoveryDenied(); }));
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, window_.get(), [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) permissions_->refresh();
    });
}

void Application::refreshDiscoveryDenied() {
    const bool denied =
        (*hostSource_.state)().bonjourPolicyDenied ||
        permissions_->status(host::HostPermission::localNetwork, false).kind == host::PermissionStatus::Kind::denied;
    window_->setDiscoveryDenied(denied);
}

void Application::openWindow() { window_->openWindow(); }

}  // namespace orvanta::app
