#include "client/session/ConnectionManager.h"

#include "base/Uuid.h"
#include "client/session/ControlSendChain.h"
#include "client/session/StreamAssembler.h"
#include "protocol/CloseCodes.h"

namespace orvanta::client {
namespace {

using protocol::ControlMessage;
using State = ConnectionManager::State;

constexpr std::int64_t kMaxFps = 60;
constexpr std::array<std::pair<State, std::string_view>, 11> kStateTexts{{
    {State::disconnected, "disconnected"},
    {State::connecting, "connecting"},
    {State::connected, "connected"},
    {State::locked, "locked"},
    {State::busy, "busy"},
    {State::controller, "controller"},
    {State::takenOver, "takenOver"},
    {State::recovering, "recovering"},
    {State::decodeError, "decodeError"},
    {State::authFailed, "authFailed"},
    {State::revoked, "revoked"},
}};

}  // namespace

// A read loop; cancelling it drops whatever its pending receive brings. The channel holds the
// pending receive, so the loop holds the channel weakly.
struct ConnectionManager::Reader {
    explicit Reader(const std::shared_ptr<platform::WebSocketChannel>& socket) : channel(socket) {}
    std::weak_ptr<platform::WebSocketChannel> channel;
    bool cancelled = false;

    template <class Fn>
    void receive(Fn&& fn) {
        if (auto live = channel.lock()) live->receive(std::forward<Fn>(fn));
    }
};

std::string_view ConnectionManager::rawValue(State state) {
    for (const auto& [value, text] : kStateTexts) {
        if (value == state) return text;
    }
    return {};
}

std::string_view ConnectionManager::describe(ConnectionError error) {
    switch (error) {
        case ConnectionError::invalidControlMessage:
            return "control でテキスト以外のメッセージを受信しました。";
        case ConnectionError::invalidVideoMessage:
            return "video でバイナリ以外のメッセージを受信しました。";
        case ConnectionError::unexpectedWelcome:
            return "予期しない welcome を受信しました。";
    }
    return {};
}

std::shared_ptr<ConnectionManager> ConnectionManager::create(base::Executor& main, const base::Clock& clock,
                                                             std::shared_ptr<platform::WebSocketClient> sockets,
                                                             std::shared_ptr<base::Settings> defaults) {
    return std::make_shared<ConnectionManager>(Passkey{}, main, clock, std::move(sockets), std::move(defaults));
}

ConnectionManager::ConnectionManager(Passkey, base::Executor& main, const base::Clock& clock,
                                     std::shared_ptr<platform::WebSocketClient> sockets,
                                     std::shared_ptr<base::Settings> defaults)
    : main_(main),
      clock_(clock),
      sockets_(std::move(sockets)),
      defaults_(std::move(defaults)),
      generation_(base::makeUuidString()),
      requests_(main, *this,
                {defaults_->boolean(kDisplayAspectFitKey).value_or(false),
                 DisplayAspectScale(defaults_->real(kDisplayAspectScaleKey).value_or(1.0))}) {
    lowPowerModeProvider = [] { return false; };
    video_.makeAssembler = [&main, &clock] { return std::make_shared<StreamAssembler>(main, clock); };
}

ConnectionManager::~ConnectionManager() {
    retryTask_.cancel();
    for (auto* reader : {&controlReader_, &videoReader_}) {
        if (*reader) (*reader)->cancelled = true;
    }
    if (sendTail_) sendTail_->cancel();
    for (auto* channel : {&control_, &mediaChannel_}) {
        if (*channel) (*channel)->cancel(kGoingAway, {});
    }
}

// ---------------------------------------------------------------------------------------------
// Published state

ConnectionManager::ObserverId ConnectionManager::observe(std::function<void()> onChange) {
    observers_.emplace(nextObserverId_, std::move(onChange));
    return nextObserverId_++;
}

ConnectionManager::ObserverId ConnectionManager::observeState(std::function<void(State)> onState) {
    onState(state_);
    stateObservers_.emplace(nextObserverId_, std::move(onState));
    return nextObserverId_++;
}

void ConnectionManager::removeObserver(ObserverId id) {
    observers_.erase(id);
    stateObservers_.erase(id);
}

void ConnectionManager::changed() {
    auto observers = observers_;  // an observer may remove itself
    for (const auto& [id, observer] : observers) observer();
}

void ConnectionManager::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    auto observers = stateObservers_;
    for (const auto& [id, observer] : observers) observer(state);
    changed();
}

// ---------------------------------------------------------------------------------------------
// Derived values

SessionStage ConnectionManager::stage() const {
    return {welcomed_, state_ == State::controller, viewOnly_, hostLocked_, control_ != nullptr};
}

bool ConnectionManager::welcomedOrController() const { return stage().welcomedOrController(); }

bool ConnectionManager::inputAllowed() const { return stage().inputAllowed(); }

std::optional<ConnectionManager::Generation> ConnectionManager::keyboardInputGeneration() const {
    if (!inputAllowed() || !control_) return std::nullopt;
    return generation_;
}

// ---------------------------------------------------------------------------------------------
// Connecting

void ConnectionManager::connect(const HostListStore::Entry& entry, std::string token, std::string deviceId,
                                bool separateCursor) {
    target_.hostEntryId = entry.id;
    publish(target_.baseURL, entry.baseURL);
    target_.deviceToken = std::move(token);
    target_.deviceId = std::move(deviceId);
    cursor_.setSeparateRequested(separateCursor && entry.kind == HostListStore::Kind::windows &&
                                 clientKind == kDesktopClientKind);
    reconnection_.newSession();
    wantsConnection_ = true;
    startConnection(false);
}

void ConnectionManager::connect() {
    cursor_.setSeparateRequested(false);
    reconnection_.newSession();
    wantsConnection_ = true;
    startConnection(false);
}

void ConnectionManager::reconnect() {
    wantsConnection_ = true;
    reconnection_.restartBackoff();
    startConnection(true);
}

void ConnectionManager::disconnect() {
    wantsConnection_ = false;
    takeoverOnBusy_ = false;
    tearDown(true);
    publish(lastError_, std::optional<std::string>());
    setState(State::disconnected);
}

void ConnectionManager::startConnection(bool isRetry) {
    tearDown(true);
    if (!wantsConnection_) return;
    publish(lastError_, std::optional<std::string>());
    publish(inputNotice_, std::optional<std::string>());
    setState(isRetry ? State::recovering : State::connecting);
    if (target_.deviceToken.empty() || target_.deviceId.empty()) {
        wantsConnection_ = false;
        publish(lastError_, std::optional<std::string>(kCredentialsMissingMessage));
        setState(State::authFailed);
        return;
    }
    auto controlURL = target_.endpoint("control");
    auto videoURL = target_.endpoint("video");
    if (!controlURL || !videoURL) {
        wantsConnection_ = false;
        publish(lastError_, std::optional<std::string>(kBadBaseURLMessage));
        setState(State::disconnected);
        return;
    }
    Generation generation = generation_;
    platform::WebSocketOptions options;
    options.maxMessageBytes = kMaxMessageBytes;
    control_ = sockets_->open(*controlURL, options, main_);
    mediaChannel_ = sockets_->open(*videoURL, options, main_);

    video_.begin(std::shared_ptr<SessionVideo>(shared_from_this(), &video_));

    protocol::DeviceCaps caps{{"h264"},
                              kMaxFps,
                              lowPowerModeProvider && lowPowerModeProvider(),
                              clientKind,
                              cursor_.separateRequested() ? std::optional<bool>(true) : std::nullopt};
    protocol::Hello hello{target_.deviceToken, target_.deviceId, idiom, requests_.helloViewport(), std::move(caps)};
    enqueueControl(std::move(hello), generation);
    startControlReader(generation);
}

base::Micros ConnectionManager::videoDelay() const {
    return base::Micros{static_cast<std::int64_t>(audio ? audio->effectiveVideoDelayMillis() : 0) * 1000};
}

void ConnectionManager::frameShown(const VideoSample& sample) {
    reconnection_.restartBackoff();
    setState(hostLocked_ ? State::locked : State::connected);
    if (audio) audio->noteVideoDelivered(sample.hostPtsMicros);
}

void ConnectionManager::keyframeAwaited() {
    setState(hostLocked_ ? State::locked : State::recovering);
    if (welcomed_) sendControl(protocol::RequestKeyframe{});
}

// ---------------------------------------------------------------------------------------------
// Read loops

void ConnectionManager::startControlReader(const Generation& generation) {
    auto reader = std::make_shared<Reader>(control_);
    controlReader_ = reader;
    reader->receive([weak = weak_from_this(), generation, reader](auto result) {
        if (reader->cancelled) return;
        if (auto self = weak.lock()) self->controlReceived(std::move(result), generation, reader);
    });
}

void ConnectionManager::controlReceived(std::expected<platform::WebSocketMessage, platform::WebSocketError> result,
                                        const Generation& generation, const std::shared_ptr<Reader>& reader) {
    if (!result) {
        auto live = reader->channel.lock();
        auto code = live ? live->closeCode() : std::nullopt;
        if (!code) code = result.error().closeCode;
        noteCloseCode(code, generation);
        if (code == protocol::rawValue(protocol::CloseCode::notBroadcasting)) {
            handleServerError(*code, std::string(protocol::kNotBroadcastingMessage), generation);
        } else {
            transportFailed(platform::describe(result.error()), generation);
        }
        return;
    }
    if (generation_ != generation) return;
    handleControl(*result, generation,
                  [weak = weak_from_this(), generation, reader](std::optional<std::string> failure) {
                      auto self = weak.lock();
                      if (!self || reader->cancelled) return;
                      if (failure) return self->transportFailed(*failure, generation);
                      reader->receive([weak, generation, reader](auto next) {
                          if (reader->cancelled) return;
                          if (auto manager = weak.lock()) manager->controlReceived(std::move(next), generation, reader);
                      });
                  });
}

void ConnectionManager::startVideoReader(const Generation& generation) {
    auto reader = std::make_shared<Reader>(mediaChannel_);
    videoReader_ = reader;
    reader->receive([weak = weak_from_this(), generation, reader](auto result) {
        if (reader->cancelled) return;
        if (auto self = weak.lock()) self->videoReceived(std::move(result), generation, reader);
    });
}

void ConnectionManager::videoReceived(std::expected<platform::WebSocketMessage, platform::WebSocketError> result,
                                      const Generation& generation, const std::shared_ptr<Reader>& reader) {
    if (!result) {
        noteCloseCode(result.error().closeCode, generation);
        return transportFailed(platform::describe(result.error()), generation);
    }
    if (generation_ != generation) return;
    auto* binary = std::get_if<platform::WebSocketBinary>(&*result);
    if (!binary) return transportFailed(std::string(describe(ConnectionError::invalidVideoMessage)), generation);
    constexpr std::uint8_t kAudioType = 2;
    if (binary->data.size() > 1 && binary->data[1] == kAudioType) {
        if (audio) audio->receive(std::move(binary->data));
    } else {
        video_.receive(std::move(binary->data));
    }
    if (reader->cancelled) return;
    reader->receive([weak = weak_from_this(), generation, reader](auto next) {
        if (reader->cancelled) return;
        if (auto self = weak.lock()) self->videoReceived(std::move(next), generation, reader);
    });
}

// ---------------------------------------------------------------------------------------------
// Teardown, server errors, failures

void ConnectionManager::tearDown(bool releaseBeforeClose) {
    if (releaseBeforeClose) {
        input_.releaseHeldKeys();
    } else {
        input_.forgetHeldKeys();
    }
    Generation oldGeneration = generation_;
    std::optional<std::string> cancelText;
    bool drains = false;
    const bool usedKeyPhases = input_.takeUsedKeyPhases();
    if (releaseBeforeClose) {
        if (inputAllowed()) {
            if (auto text = ControlMessage(input_.pointerCancel()).jsonString()) cancelText = std::move(*text);
        }
        if (usedKeyPhases && control_) {
            drainingKeySessions_.insert(oldGeneration);
            drains = true;
        }
    }
    auto oldTail = sendTail_;
    generation_ = base::makeUuidString();

    cursor_.reset();
    publish(hostName_, std::optional<std::string>());
    publish(viewOnly_, false);
    welcomed_ = false;
    hostLocked_ = false;
    publish(lockMessage_, std::optional<std::string>());
    requests_.reset();

    retryTask_.cancel();
    retryTask_ = {};
    for (auto* reader : {&controlReader_, &videoReader_}) {
        if (*reader) (*reader)->cancelled = true;
        reader->reset();
    }
    if (!drains && oldTail) oldTail->cancel();
    sendTail_.reset();

    video_.end();
    if (audio) audio->end();

    auto oldControl = std::move(control_);
    auto oldVideo = std::move(mediaChannel_);
    control_.reset();
    mediaChannel_.reset();
    if (!oldControl) return;
    if (cancelText || drains) {
        drainThenClose(main_, oldTail, std::move(cancelText), std::move(oldControl), std::move(oldVideo),
                       kDrainWatchdog, [weak = weak_from_this(), oldGeneration] {
                           if (auto self = weak.lock()) self->drainingKeySessions_.erase(oldGeneration);
                       });
        return;
    }
    oldControl->cancel(kGoingAway, {});
    if (oldVideo) oldVideo->cancel(kGoingAway, {});
}

void ConnectionManager::handleServerError(std::int64_t code, const std::string& message, const Generation& generation) {
    if (generation != generation_ || !wantsConnection_) return;
    std::optional<State> terminal;
    switch (code) {
        case 4003:
            terminal = reconnection_.revokedClose() ? State::revoked : State::authFailed;
            break;
        case 4004:
            terminal = State::busy;
            break;
        case 4005:
            terminal = State::revoked;
            break;
        case 4006:
            terminal = State::disconnected;
            break;
        default:
            break;
    }
    if (!terminal) return transportFailed(message, generation);
    wantsConnection_ = false;
    tearDown(false);
    publish(lastError_, std::optional<std::string>(message));
    setState(*terminal);
}

void ConnectionManager::noteCloseCode(std::optional<std::uint16_t> code, const Generation& generation) {
    if (generation == generation_) reconnection_.noteClose(code);
}

void ConnectionManager::transportFailed(const std::string& description, const Generation& generation) {
    if (generation != generation_ || !wantsConnection_) return;
    if (reconnection_.givesUp()) {
        wantsConnection_ = false;
        tearDown(false);
        publish(lastError_, std::optional<std::string>(kGiveUpMessage));
        setState(State::disconnected);
        return;
    }
    tearDown(false);
    publish(lastError_, std::optional<std::string>(description));
    setState(State::recovering);
    retryTask_ = main_.asyncAfter(reconnection_.nextDelay(), [weak = weak_from_this(), retryGeneration = generation_] {
        auto self = weak.lock();
        if (!self || !self->wantsConnection_ || self->generation_ != retryGeneration) return;
        self->startConnection(true);
    });
}

}  // namespace orvanta::client
