// The client's session with one host: the control and media channels, the hello, welcome and auth
// handshake, the host's control messages, and the connection state machine with teardown and
// reconnection. Its parts do the rest: the input (SessionInput), the requests about what the host
// shows (SessionRequests), the video hand-off to the display (SessionVideo), and the ordered control
// sending (ControlSendChain); they reach it through SessionLink and VideoLink. Everything runs on the main executor;
// asynchronous steps hold the manager weakly and drop their work once the attempt's generation has changed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Executor.h"
#include "base/Settings.h"
#include "client/directory/HostListStore.h"
#include "client/session/Reconnection.h"
#include "client/session/SessionCursor.h"
#include "client/session/SessionInput.h"
#include "client/session/SessionLink.h"
#include "client/session/SessionMedia.h"
#include "client/session/SessionRequests.h"
#include "client/session/SessionTarget.h"
#include "client/session/SessionVideo.h"
#include "platform/WebSocketClient.h"
#include "protocol/ControlMessages.h"

namespace orvanta::client {

class ControlSendChain;

// The client kind of this application's client, which alone may ask for a separate cursor.
inline constexpr std::string_view kDesktopClientKind = "macos-desktop";

class ConnectionManager final : private VideoLink, public std::enable_shared_from_this<ConnectionManager> {
    struct Passkey {};

public:
    enum class State {
        disconnected,
        connecting,
        connected,
        locked,
        busy,
        controller,
        takenOver,
        recovering,
        decodeError,
        authFailed,
        revoked,
    };
    static std::string_view rawValue(State state);

    using WindowListState = SessionRequests::WindowListState;

    // Failures of the host's messages, shown as lastError.
    enum class ConnectionError { invalidControlMessage, invalidVideoMessage, unexpectedWelcome };
    static std::string_view describe(ConnectionError error);

    using Generation = std::string;  // a fresh UUID per connection attempt
    using ObserverId = std::uint64_t;

    static constexpr std::string_view kDisplayAspectFitKey = "lumicrate.displayAspectFit";
    static constexpr std::string_view kDisplayAspectScaleKey = "lumicrate.displayAspectScale";
    // Room for the largest media packet (4 MiB payload, header) and nothing much more.
    static constexpr std::size_t kMaxMessageBytes = 4'195'352;
    static constexpr base::Micros kDrainWatchdog{500'000};
    static constexpr std::string_view kGiveUpMessage =
        "接続できませんでした。MacでOrvantaが起動しているか、Tailscaleがつながっているか、接続先のアドレスを確認"
        "してください。";
    static constexpr std::string_view kCredentialsMissingMessage = "deviceToken と deviceId を設定してください。";
    static constexpr std::string_view kBadBaseURLMessage =
        "接続先には http または https のベースURLを指定してください。";
    static constexpr std::string_view kAccessibilityNeededMessage =
        "入力には Mac の「アクセシビリティ」で Orvanta の許可が必要です";

    // `defaults` holds the display settings kept until an owner hands down others; `clock` is the
    // monotonic uptime clock.
    static std::shared_ptr<ConnectionManager> create(base::Executor& main, const base::Clock& clock,
                                                     std::shared_ptr<platform::WebSocketClient> sockets,
                                                     std::shared_ptr<base::Settings> defaults);
    ConnectionManager(Passkey, base::Executor& main, const base::Clock& clock,
                      std::shared_ptr<platform::WebSocketClient> sockets, std::shared_ptr<base::Settings> defaults);
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // ---- Configuration, set by the owner before connecting.
    std::shared_ptr<HostListStore> hostStore;  // roles are neither read nor recorded without one
    protocol::DeviceIdiom idiom = protocol::DeviceIdiom::pad;
    std::optional<std::string> clientKind;
    std::function<bool()> lowPowerModeProvider;
    std::function<void()> onSessionEstablished;
    // The audio side; none means audio packets are dropped.
    std::shared_ptr<SessionAudio> audio;

    // ---- Published state. Observers run after each change, on the main executor.
    ObserverId observe(std::function<void()> onChange);
    // Runs at once with the current state, then after each change of it.
    ObserverId observeState(std::function<void(State)> onState);
    void removeObserver(ObserverId id);

    State state() const { return state_; }
    const std::string& baseURL() const { return target_.baseURL; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::string>& hostName() const { return hostName_; }
    bool viewOnly() const { return viewOnly_; }
    const std::optional<std::string>& inputNotice() const { return inputNotice_; }
    const std::optional<std::string>& lockMessage() const { return lockMessage_; }
    const std::optional<std::string>& hostEntryId() const { return target_.hostEntryId; }

    // ---- The parts: input, the requests about what the host shows with their published lists, and
    // the video hand-off (its assembler a StreamAssembler unless replaced).
    SessionInput& input() { return input_; }
    const SessionCursor& hostCursor() const { return cursor_; }
    SessionRequests& requests() { return requests_; }
    const SessionRequests& requests() const { return requests_; }
    SessionVideo& video() { return video_; }
    const SessionVideo& video() const { return video_; }

    // ---- Derived values.
    bool inputAllowed() const;
    std::optional<Generation> keyboardInputGeneration() const;

    // ---- Connecting and ending.
    void connect(const HostListStore::Entry& entry, std::string token, std::string deviceId, bool separateCursor);
    void connect();
    void reconnect();
    void disconnect();

    // ---- Requests that go with the session's role and state.
    void sendRequestKeyframe();
    bool sendUnlock(std::string password);
    void takeOver();
    void joinAsController();
    void promoteToMain();
    bool launchApp(const protocol::AppListEntry& entry);
    void reportDecodeError();

private:
    struct Reader;
    using Done = std::function<void(std::optional<std::string> failure)>;

    void setState(State state);
    void changed();
    template <class T>
    void publish(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        changed();
    }

    void startConnection(bool isRetry);
    void startControlReader(const Generation& generation);
    void controlReceived(std::expected<platform::WebSocketMessage, platform::WebSocketError> result,
                         const Generation& generation, const std::shared_ptr<Reader>& reader);
    void startVideoReader(const Generation& generation);
    void videoReceived(std::expected<platform::WebSocketMessage, platform::WebSocketError> result,
                       const Generation& generation, const std::shared_ptr<Reader>& reader);

    void enqueueControl(protocol::ControlMessage message, const Generation& generation);
    void handleControl(const platform::WebSocketMessage& message, const Generation& generation, Done done);
    void handleWelcome(const protocol::Welcome& welcome, const Generation& generation, Done done);
    void welcomeAuthSent(const protocol::Welcome& welcome, const Generation& generation);
    void handleNotice(const protocol::Notice& notice, const Generation& generation);
    void handleBusy(const Generation& generation);
    void handleControllerJoined(const Generation& generation);

    void tearDown(bool releaseBeforeClose);
    void handleServerError(std::int64_t code, const std::string& message, const Generation& generation);
    void transportFailed(const std::string& description, const Generation& generation);
    // A channel of `generation` ended with the peer's `code`.
    void noteCloseCode(std::optional<std::uint16_t> code, const Generation& generation);

    bool welcomedOrController() const;
    // SessionLink.
    SessionStage stage() const override;
    void sendControl(protocol::ControlMessage message) override;
    void partChanged() override { changed(); }
    // VideoLink.
    base::Micros videoDelay() const override;
    void frameShown(const VideoSample& sample) override;
    void keyframeAwaited() override;
    void streamConfigured(std::uint16_t gen) override { cursor_.streamConfigured(gen); }

    base::Executor& main_;
    const base::Clock& clock_;
    const std::shared_ptr<platform::WebSocketClient> sockets_;
    const std::shared_ptr<base::Settings> defaults_;

    std::map<ObserverId, std::function<void()>> observers_;
    std::map<ObserverId, std::function<void(State)>> stateObservers_;
    ObserverId nextObserverId_ = 1;

    // Published.
    State state_ = State::disconnected;
    std::optional<std::string> lastError_;
    std::optional<std::string> hostName_;
    bool viewOnly_ = false;
    std::optional<std::string> inputNotice_;
    std::optional<std::string> lockMessage_;

    // Session.
    SessionTarget target_;
    std::shared_ptr<platform::WebSocketChannel> control_;
    std::shared_ptr<platform::WebSocketChannel> mediaChannel_;
    std::shared_ptr<Reader> controlReader_;
    std::shared_ptr<Reader> videoReader_;
    base::TaskHandle retryTask_;
    std::shared_ptr<ControlSendChain> sendTail_;
    std::set<Generation> drainingKeySessions_;
    Generation generation_;
    bool wantsConnection_ = false;
    bool welcomed_ = false;
    bool hostLocked_ = false;
    Reconnection reconnection_;
    bool takeoverOnBusy_ = false;
    SessionInput input_{*this};
    SessionCursor cursor_{*this};
    SessionRequests requests_;
    SessionVideo video_{*this};
};

}  // namespace orvanta::client
