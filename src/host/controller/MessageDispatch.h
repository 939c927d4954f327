// The message dispatch: every control message of the main session and of the input-only second
// device, checked against the sessions' and the host's state and handed to the concern that owns
// it; input injected, and a missing permission noticed once per session. On the host queue; it
// reaches the other concerns only through the request interfaces it is connected to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Clock.h"

#include "host/controller/ControlRequests.h"
#include "host/controller/FitInterfaces.h"
#include "host/controller/HostControlSeams.h"
#include "host/controller/HostSession.h"
#include "host/controller/SessionEvents.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

class MessageDispatch final : public SessionMessages {
public:
    static constexpr std::uint64_t kMaxRTTMicros = 59'999'999;
    static constexpr std::size_t kMaxRTTSamples = 20;
    static constexpr std::uint64_t kMinBaseRTTMicros = 1'000;
    static constexpr std::uint64_t kUndecodableLogIntervalMicros = 1'000'000;

    // What the dispatch reads of the host and hands each request to, on the host queue; each
    // outlives the dispatch.
    struct Handlers {
        SessionState* state = nullptr;
        SessionRequests* session = nullptr;
        StreamFeedback* streams = nullptr;
        PointerGate* pointer = nullptr;
        AspectRequests* aspect = nullptr;
        FitRequests* fit = nullptr;
        ClipboardWrites* clipboard = nullptr;
        AppRequests* apps = nullptr;
    };

    // `debugInput` writes a line per injected input. Without input, input messages do nothing.
    MessageDispatch(const base::Clock& clock, std::shared_ptr<HostInput> input, bool debugInput, LogFunction log);
    // Set before the first message.
    void connect(Handlers handlers) { handlers_ = handlers; }

    // A main session's control text, in arrival order; what does not decode is logged, at most
    // once a second.
    void receiveText(const std::string& text, const std::shared_ptr<HostSession>& session);
    // The same, decoded; an unlock's password is wiped once handled.
    void receive(protocol::ControlMessage& message, const std::shared_ptr<HostSession>& session) override;
    void undecodable() override;
    // The second device's messages act only on the live main session's desktop.
    void receiveFromController(const protocol::ControlMessage& message,
                               const std::shared_ptr<ControllerSession>& controller) override;
    // An injection's or a pasteboard write's result: missing permission is noticed once a session.
    void inputResult(InputResult result);
    // A new main session hears of missing permission again.
    void sessionStarted() { accessibilityNoticeSent_ = false; }

private:
    void dispatch(const protocol::ControlMessage& message, const std::shared_ptr<HostSession>& session);
    void dispatchInput(const protocol::ControlMessage& message, const std::string& source,
                       WebSocketConnection& connection);
    void handleAck(const protocol::Ack& ack);
    void handlePong(const protocol::Pong& pong, HostSession& session);
    void handleAudio(const protocol::AudioRequest& request, HostSession& session);
    void handleFitWindow(const protocol::FitWindowRequest& request);
    void log(std::string_view line) const;
    std::uint64_t now() const { return clock_.uptimeMicros(); }

    const base::Clock& clock_;
    const std::shared_ptr<HostInput> input_;
    const bool debugInput_;
    LogFunction log_;
    Handlers handlers_;
    std::uint64_t lastUndecodableLogAt_ = 0;
    bool accessibilityNoticeSent_ = false;
};

}  // namespace orvanta::host
