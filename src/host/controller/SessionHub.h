// The host's control connections and the sessions they become: the first message and the hello,
// the main session, the one connection waiting beside it (busy, resume, supersede, take-over), the
// input-only controller session, detach with its return window, revoke, and the keep-alive pings
// with their pong deadlines. Runs on the host queue. What a session's start, resume, detach or end
// does to the rest of the host is the coordinator's, and the messages are the dispatch's, reached
// through the interfaces the hub is connected to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/Clock.h"
#include "base/Executor.h"
#include "base/Json.h"
#include "host/controller/HostSession.h"
#include "host/controller/SessionEvents.h"
#include "host/desktop/WindowOwner.h"
#include "host/transport/DeviceRegistry.h"
#include "host/transport/WebSocket.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

class SessionHub final {
public:
    static constexpr base::Micros kHelloTimeout{10'000'000};
    static constexpr base::Micros kDetachWait{60'000'000};
    static constexpr std::uint64_t kSupersedeSilenceMicros = 30'000'000;
    static constexpr std::uint64_t kPongTimeoutMicros = 5'000'000;
    // keepAlive() is called this often, on the housekeeping's whole seconds.
    static constexpr base::Micros kKeepAliveInterval{1'000'000};
    // A keep-alive tick this long after the one before finds the host itself held up (its queue
    // blocked, the process stopped): nobody was pinged meanwhile.
    static constexpr std::uint64_t kKeepAliveStallMicros = 2'000'000;
    static constexpr std::int64_t kSessionMessageLimit = 8'388'608;
    static constexpr std::size_t kTicketBytes = 32;

    // The executor and the clock outlive the hub.
    SessionHub(base::Executor& queue, const base::Clock& clock, std::shared_ptr<DeviceRegistry> registry,
               LogFunction log);

    // What the hub asks of the host, each outliving it; set before the first connection.
    void connect(SessionSteps& steps, SessionMessages& messages);
    // Connections' and timers' late calls run only while `self` locks: the coordinator hands one
    // that keeps itself alive as well.
    void setLifetime(std::weak_ptr<SessionHub> self) { self_ = std::move(self); }

    // One-off news, set after construction: a first message that asked for the clipboard channel
    // (the connection is the channel's if it is still open afterwards), a device seen, and the
    // sessions' devices or roles changed.
    std::function<void(const std::shared_ptr<WebSocketConnection>& connection, const base::Json& hello,
                       ConnectionRoute route)>
        onClipboardHello;
    std::function<void()> onDevicesChanged;
    std::function<void()> onLinksChanged;

    // An upgraded control connection, up to its first message.
    void accept(UpgradedSocket socket, base::Bytes leftover, ConnectionRoute route);
    // A hello on the main session's connection.
    void handleHello(const std::shared_ptr<HostSession>& session, const protocol::Hello& hello);

    // A controller session's text: pongs are kept here, the rest goes on.
    void handleControllerText(const std::string& text, const std::shared_ptr<ControllerSession>& controller);

    const std::shared_ptr<HostSession>& session() const { return session_; }
    const std::shared_ptr<BusyWaiter>& waiter() const { return waiter_; }
    const std::shared_ptr<ControllerSession>& controller() const { return controller_; }
    // The sessions' devices and the parts they play, as the host screens list them: the
    // authenticated main session's (waiting for its return while detached), then the controller's
    // unless its device already has the main session.
    std::map<std::string, DeviceLink> links() const;

    // For the coordinator's steps: resume gives the main session to the waiting connection, a
    // detach starts the return window, an end forgets the session (false when it is not current).
    void replace(const std::shared_ptr<HostSession>& current, const std::shared_ptr<BusyWaiter>& waiter);
    void markDetached(HostSession& session);
    void awaitReturn(const std::shared_ptr<HostSession>& session);
    bool release(const std::shared_ptr<HostSession>& session);

    void closeController(std::string_view reason);
    // Ends everything of a device that is no longer paired.
    void revoke(const std::string& deviceId);
    // The keep-alive tick: pings the live sessions and ends those whose pongs stopped. Silence
    // counts only while the host pings: after a stall of its own, from the tick that ends it.
    void keepAlive();

    // A Windows desktop client's screen size, when its hello gives one with both sides positive.
    static std::optional<std::pair<int, int>> windowsScreenPixels(const protocol::Hello& hello);

private:
    std::uint64_t now() const { return clock_.uptimeMicros(); }
    void log(std::string_view line) const { log_(line); }
    void handOffHello(const std::shared_ptr<WebSocketConnection>& connection, const std::string& text,
                      ConnectionRoute route);
    void acceptScreenControl(const std::shared_ptr<WebSocketConnection>& connection, ConnectionRoute route,
                             const std::string& helloText);
    void installSessionHandlers(const std::shared_ptr<HostSession>& session);
    void sessionText(const std::string& text, const std::shared_ptr<HostSession>& session);
    void sessionClosed(const std::shared_ptr<HostSession>& session);
    void completeHello(const std::shared_ptr<HostSession>& session, const protocol::Hello& hello,
                       const DeviceRecord& record);
    void handleWaitingText(const std::string& text, const std::shared_ptr<BusyWaiter>& waiter);
    void waiterHello(const std::shared_ptr<BusyWaiter>& waiter, const protocol::Hello& hello);
    void joinController(const std::shared_ptr<BusyWaiter>& waiter);
    void takeOver(const std::shared_ptr<BusyWaiter>& waiter);
    void startFromWaiter(const std::shared_ptr<BusyWaiter>& waiter);
    void controllerClosed(const std::shared_ptr<ControllerSession>& controller);

    base::Executor& queue_;
    const base::Clock& clock_;
    const std::shared_ptr<DeviceRegistry> registry_;
    const LogFunction log_;
    std::weak_ptr<SessionHub> self_;
    SessionSteps* steps_ = nullptr;
    SessionMessages* messages_ = nullptr;
    std::map<std::string, std::shared_ptr<WebSocketConnection>> awaitingHello_;
    std::shared_ptr<HostSession> session_;
    std::shared_ptr<BusyWaiter> waiter_;
    std::shared_ptr<ControllerSession> controller_;
    std::optional<std::uint64_t> lastKeepAliveAt_;
    std::uint64_t pingingSince_ = 0;  // the end of the host's last stall
};

}  // namespace orvanta::host
