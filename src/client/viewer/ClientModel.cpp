#include "client/viewer/ClientModel.h"

#include <algorithm>

#include "client/directory/CredentialStore.h"
#include "client/directory/SelfConnectionGuard.h"
#include "client/directory/StandaloneClientImport.h"
#include "client/session/AudioPlayback.h"
#include "client/session/ClipboardOutbound.h"
#include "clipboard/ClipboardSync.h"
#include "platform/ComputerName.h"

namespace orvanta::client {
namespace {

// The audio playback's lines in the process's log, under their category.
constexpr std::string_view kAudioLogPrefix = "audio-playback: ";

}  // namespace

std::shared_ptr<ClientModel> ClientModel::create(ClientPlatform platform) {
    auto imported = StandaloneClientImport::run(*platform.defaults, platform.standaloneSuite.get());
    platform.defaults->registerDefaults(
        {{std::string(kSendClipboardKey), true}, {std::string(kAudioEnabledKey), true}});
    auto vault = std::make_shared<KeychainTokenVault>(CredentialStore(platform.secrets),
                                                      std::string(CredentialStore::kMacClientService));
    auto hosts = std::make_shared<HostListStore>(platform.defaults, std::move(vault), false);
    auto model = std::make_shared<ClientModel>(Passkey{}, std::move(platform), std::move(hosts));
    model->standaloneImportCount_ = imported;
    model->install();
    model->subscribe();
    return model;
}

ClientModel::ClientModel(Passkey, ClientPlatform platform, std::shared_ptr<HostListStore> hosts)
    : platform_(std::move(platform)), hosts_(std::move(hosts)) {
    auto& main = platform_.main;
    auto& clock = platform_.clock;
    audio_ = std::make_shared<ConnectionAudio>(
        main, clock,
        [&main, &clock, &queue = platform_.audioQueue, output = platform_.audioOutput,
         log = platform_.log](const auto& format) {
            auto playback = AudioPlayback::make(format, queue, main, clock, output);
            if (playback && log)
                playback->log = [log](const std::string& line) { log(std::string(kAudioLogPrefix) + line); };
            return playback;
        });
    connection_ = ConnectionManager::create(main, clock, platform_.sockets, platform_.defaults);
    connection_->audio = audio_;
}

ClientModel::~ClientModel() {
    pairingRequest_.cancel();
    if (timers_) timers_->stop();
    if (audioSettingObserver_) platform_.defaults->removeObserver(*audioSettingObserver_);
    if (hostsObserver_) hosts_->removeObserver(*hostsObserver_);
    clipboardOutbound_.reset();
}

void ClientModel::install() {
    std::weak_ptr<ClientModel> weak = weak_from_this();
    clipboardOutbound_ =
        ClipboardOutbound::create(platform_.main, *hosts_, platform_.hub, *platform_.http, *platform_.sockets, [weak] {
            auto self = weak.lock();
            return self ? self->deviceId() : std::string();
        });
    timers_.emplace(platform_.main, platform_.pasteboard, platform_.defaults, platform_.hub, *connection_);
    viewport_.emplace(platform_.main, *connection_, debug_, platform_.mainScreenScale,
                      static_cast<const SessionGates&>(*this));
    inputRouter_.emplace(*connection_, static_cast<const SessionGates&>(*this));

    auto& c = *connection_;
    c.hostStore = hosts_;
    c.idiom = protocol::DeviceIdiom::pad;
    c.clientKind = std::string(kDesktopClientKind);
    c.requests().viewportProvider = [weak] {
        auto self = weak.lock();
        return self ? self->viewport_->currentViewport() : ViewportMetrics{{0, 0, 1280, 720}, 2};
    };
    c.input().takeHeldKeyNames = [weak] {
        auto self = weak.lock();
        return self ? self->inputRouter_->takeHeldKeyNames() : std::vector<std::string>();
    };
    c.onSessionEstablished = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->awaitingFirstSessionFrame_ = true;
        self->timers_->sessionEstablished();
    };
    // Whatever the frame path hands over, a frame is a frame here.
    c.video().onFrame = [weak](const auto&...) {
        if (auto self = weak.lock()) self->frameArrived();
    };
    audio_->setPlaybackSupported(true);
    audio_->setMuted(!audioEnabled());
}

void ClientModel::subscribe() {
    std::weak_ptr<ClientModel> weak = weak_from_this();
    // Settings observers run on the thread that made the change.
    audioSettingObserver_ = platform_.defaults->observe(kAudioEnabledKey, [weak, &main = platform_.main](const auto&) {
        main.async([weak] {
            if (auto self = weak.lock()) self->applyAudioSetting();
        });
    });
    hostsObserver_ = hosts_->observe([weak] {
        if (auto self = weak.lock()) self->syncHosts();
    });
    syncHosts();
    connection_->observe([weak] {
        if (auto self = weak.lock()) self->syncSession();
    });
    audio_->onChange = [weak] {
        if (auto self = weak.lock()) self->syncSession();
    };
    connection_->observeState([weak](State state) {
        auto self = weak.lock();
        if (!self) return;
        self->syncSession();
        self->stateDidChange(state);
    });
}

void ClientModel::setWindowState(std::shared_ptr<WindowStateHandoff> windowState) {
    if (windowState) windowState_ = std::move(windowState);
}

void ClientModel::setDebug(std::shared_ptr<DebugHandoff> debug) {
    if (debug) debug_ = std::move(debug);
}

void ClientModel::log(const std::string& line) const { debug_->log(line); }

// ---------------------------------------------------------------------------------------------
// Published state

void ClientModel::syncSession() {
    handDownDisplaySettings();
    const auto& c = *connection_;
    auto& s = session_;
    std::vector<std::function<void()>> changed;
    const auto take = [&changed](auto& field, auto value) {
        if (field.store(std::move(value))) changed.push_back([&field] { field.notify(); });
    };
    take(s.state, c.state());
    take(s.lastError, c.lastError());
    take(s.hostEntryId, c.hostEntryId());
    take(s.baseURL, c.baseURL());
    take(s.viewOnly, c.viewOnly());
    take(s.inputNotice, c.inputNotice());
    take(s.lockMessage, c.lockMessage());
    take(s.hostName, c.hostName());
    take(s.streamSize, c.video().streamSize());
    take(s.cursor, c.hostCursor().position());
    take(s.visibleCursorShape, c.hostCursor().visibleShape());
    take(s.windowFitActive, c.requests().windowFitActive());
    take(s.windowAppName, c.requests().windowAppName());
    take(s.windowListState, c.requests().windowListState());
    take(s.windowList, c.requests().windowList());
    take(s.windowAppIcons, c.requests().windowAppIcons());
    take(s.appList, c.requests().appList());
    take(s.appListIcons, c.requests().appListIcons());
    take(s.assembler, c.video().assembler());
    take(s.hostAudioAvailable, audio_->hostAudioAvailable());
    take(s.effectiveVideoDelayMillis, audio_->effectiveVideoDelayMillis());
    take(s.audioLagMillis, audio_->audioLagMillis());
    for (const auto& notify : changed) notify();
}

void ClientModel::syncHosts() {
    handDownDisplaySettings();
    const bool entriesChanged = hostList_.entries.store(hosts_->entries());
    const bool selectionChanged = hostList_.selectedId.store(hosts_->selectedId());
    if (entriesChanged) hostList_.entries.notify();
    if (selectionChanged) hostList_.selectedId.notify();
}

void ClientModel::setShowingConnectScreen(bool showing) {
    if (!showingConnectScreen_.assign(showing) || !isPresented_) return;
    if (!showing) return clientSideDidShow();
    windowState_->endImmersiveSession();
    clientSideWillHide();
}

// ---------------------------------------------------------------------------------------------
// Derived values

bool ClientModel::isLive(State state) {
    switch (state) {
        case State::connecting:
        case State::connected:
        case State::locked:
        case State::busy:
        case State::controller:
        case State::recovering:
        case State::decodeError:
            return true;
        case State::disconnected:
        case State::takenOver:
        case State::authFailed:
        case State::revoked:
            break;
    }
    return false;
}

bool ClientModel::isInputState(State state) { return isLive(state) && state != State::busy; }

std::optional<HostListStore::Entry> ClientModel::activeEntry() const {
    const auto& id = connection_->hostEntryId();
    if (!id) return std::nullopt;
    const auto& entries = hosts_->entries();
    const auto found = std::ranges::find(entries, *id, &HostListStore::Entry::id);
    return found == entries.end() ? std::nullopt : std::optional(*found);
}

std::optional<HostListStore::Entry> ClientModel::targetEntry() const {
    return isLive(connection_->state()) ? activeEntry() : hosts_->selected();
}

bool ClientModel::isSelfConnection() const {
    const auto entry = targetEntry();
    return SelfConnectionGuard::isSelfConnection(entry ? std::optional(entry->hostId) : std::nullopt,
                                                 LocalHostIdentity::hostId());
}

std::string ClientModel::deviceName() const {
    if (auto stored = platform_.defaults->string(kDeviceNameKey)) {
        if (auto name = base::trimWhitespace(*stored); !name.empty()) return std::string(name);
    }
    return platform::computerName(platform_.machineInfo).value_or(std::string(kFallbackDeviceName));
}

bool ClientModel::audioEnabled() const { return platform_.defaults->boolean(kAudioEnabledKey).value_or(true); }

std::string ClientModel::deviceId() const {
    return DeviceIdentity::persistentID(
        CredentialStore(platform_.secrets), std::string(CredentialStore::kMacClientService),
        DeviceIdentity::kMacClientLegacyDefaultsKey, *platform_.defaults, DeviceIdentity::kMacClientPrefix);
}

void ClientModel::applyAudioSetting() { audio_->setMuted(!audioEnabled()); }

// ---------------------------------------------------------------------------------------------
// Session states

void ClientModel::stateDidChange(State state) {
    std::string line = "state: " + std::string(ConnectionManager::rawValue(state));
    if (const auto& error = connection_->lastError()) line += " (" + *error + ")";
    log(line);
    if (isInputState(state)) {
        timers_->start();
    } else {
        timers_->stop();
    }
    // Every state that leaves the picture, and a new connection, end immersive full screen first.
    if (state == State::connecting || state == State::busy || !isLive(state)) windowState_->endImmersiveSession();
    if (state == State::connecting || state == State::recovering) receivedFrame_.assign(false);
    if (state == State::connecting || state == State::takenOver || state == State::disconnected) {
        inputRouter_->setGameKeyboard(false);
    }
    if (state == State::disconnected && connection_->lastError()) markFailure(false);
    if (state == State::authFailed) markFailure(false);
    if (state == State::revoked) markFailure(true);
}

void ClientModel::markFailure(bool pairAgain) {
    failedEntryID_.assign(connection_->hostEntryId());
    needsPairing_.assign(pairAgain);
    errorMessage_.assign(std::string(pairAgain ? kPairAgainMessage : kCannotConnectMessage));
}

void ClientModel::frameArrived() {
    timers_->frameShown();
    receivedFrame_.assign(true);
    if (awaitingFirstSessionFrame_ && connection_->state() == State::connected) {
        awaitingFirstSessionFrame_ = false;
        if (isPresented_ && !showingConnectScreen_()) {
            windowState_->videoBecameAvailable(platform_.defaults->boolean(kConnectFullScreenKey).value_or(false));
        }
    }
    debug_->frameShown();
}

// ---------------------------------------------------------------------------------------------
// User actions

void ClientModel::connect() {
    if (connection_->state() == State::connecting) return;
    errorMessage_.assign(std::nullopt);
    failedEntryID_.assign(std::nullopt);
    needsPairing_.assign(false);
    const auto entry = hosts_->selected();
    if (!entry) {
        errorMessage_.assign(std::string(kEnterAddressMessage));
        return;
    }
    if (isLive(connection_->state()) && connection_->hostEntryId() == entry->id) {
        setShowingConnectScreen(false);
        return;
    }
    const auto token = hosts_->token(*entry);
    if (!token) {
        failedEntryID_.assign(entry->id);
        errorMessage_.assign(std::string(kCannotConnectMessage));
        return;
    }
    if (!*token) {
        failedEntryID_.assign(entry->id);
        needsPairing_.assign(true);
        errorMessage_.assign(std::string(kPairAgainMessage));
        return;
    }
    if (isLive(connection_->state())) connection_->disconnect();
    setShowingConnectScreen(false);
    connection_->connect(*entry, **token, deviceId(), true);
}

std::expected<base::Url, PairingClient::Failure> ClientModel::validatedBaseURL(std::string_view address) {
    const auto refused = std::unexpected(PairingClient::Failure::server(std::string(kInvalidAddressDetail), 0));
    auto url = usableBaseURL(address);
    if (!url) return refused;
    return *url;
}

void ClientModel::addHost(const std::string& address, const std::string& code, HostListStore::Kind kind,
                          std::function<void(bool)> done) {
    const auto finish = [&](bool added) { platform_.main.async([done = std::move(done), added] { done(added); }); };
    if (pairing_()) return finish(false);
    pairing_.assign(true);
    errorMessage_.assign(std::nullopt);
    auto url = validatedBaseURL(address);
    if (!url) {
        errorMessage_.assign(std::string(kEnterAddressMessage));
        pairing_.assign(false);
        return finish(false);
    }
    pairingRequest_ =
        PairingClient::pair(*platform_.http, *url, code, deviceId(), deviceName(), platform_.main,
                            [weak = weak_from_this(), url = *url, kind, done = std::move(done)](auto result) {
                                // A model that is gone abandoned its pairing, and whoever asked went with it.
                                auto self = weak.lock();
                                if (self) done(self->pairingFinished(url, kind, std::move(result)));
                            });
}

bool ClientModel::pairingFinished(const base::Url& url, HostListStore::Kind kind,
                                  std::expected<PairingClient::Result, PairingClient::Error> result) {
    pairingRequest_ = {};
    std::string failure;
    if (result) {
        auto added = hosts_->addOrUpdate(url.text(), result->deviceToken, result->hostId, kind);
        if (added) {
            failedEntryID_.assign(std::nullopt);
            needsPairing_.assign(false);
            pairing_.assign(false);
            return true;
        }
        failure = describe(added.error());
    } else if (std::holds_alternative<platform::HttpError>(result.error())) {
        // The host was not reached: the code was never looked at.
        errorMessage_.assign(std::string(kCannotConnectMessage));
        pairing_.assign(false);
        return false;
    } else {
        failure = PairingClient::describe(result.error());
    }
    log("pairing failed: " + failure);
    errorMessage_.assign(std::string(kCheckCodeMessage));
    pairing_.assign(false);
    return false;
}

bool ClientModel::removeHost(const std::string& id) {
    auto removed = hosts_->removeReportingFailure(id);
    if (!removed) {
        log("remove host failed: " + describe(removed.error()));
        return false;
    }
    if (!*removed) return false;
    if (connection_->hostEntryId() == id && isLive(connection_->state())) {
        connection_->disconnect();
        setShowingConnectScreen(false);
    }
    if (failedEntryID_() == id) {
        failedEntryID_.assign(std::nullopt);
        needsPairing_.assign(false);
        errorMessage_.assign(std::nullopt);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Display-aspect settings

bool ClientModel::canEditDisplaySettings() const {
    const auto entry = targetEntry();
    if (!entry || entry->kind == HostListStore::Kind::ios || isSelfConnection()) return false;
    const State state = connection_->state();
    if (!isLive(state)) return true;
    return !connection_->viewOnly() && state != State::controller && state != State::busy;
}

double ClientModel::aspectScale() const { return displaySettings().aspectScale.value(); }

DisplaySettings ClientModel::displaySettings() const {
    const auto entry = targetEntry();
    const bool ownHost = isSelfConnection();
    return {entry && entry->displayAspectFit.value_or(false) && !ownHost,
            DisplayAspectScale(entry ? entry->displayAspectScale.value_or(1.0) : 1.0), !ownHost};
}

// The session reads the settings only while live, when the target entry is the one it connected to;
// every change of the hosts or of the session hands them down again.
void ClientModel::handDownDisplaySettings() { connection_->requests().setDisplaySettings(displaySettings()); }

void ClientModel::setAspectFit(bool on) {
    const auto entry = targetEntry();
    if (!canEditDisplaySettings() || !entry) return;
    if (entry->displayAspectFit.value_or(false) == on) return;
    hosts_->setDisplayAspect(on, std::nullopt, entry->id);
    if (isLive(connection_->state())) connection_->requests().setDisplayAspectFit(on);
}

void ClientModel::setAspectScale(double requested) {
    const DisplayAspectScale scale(requested);
    const auto entry = targetEntry();
    if (!canEditDisplaySettings() || !entry) return;
    if (scale.value() == aspectScale()) return;
    hosts_->setDisplayAspect(std::nullopt, scale.value(), entry->id);
    if (isLive(connection_->state())) connection_->requests().setDisplayAspectScale(scale);
}

bool ClientModel::sessionShown() const { return isPresented_ && !showingConnectScreen_(); }

bool ClientModel::takesInput() const { return isInputState(connection_->state()); }

}  // namespace orvanta::client
