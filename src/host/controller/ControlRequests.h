// What the message dispatch hands a control message's request to, one small interface per concern,
// each implemented by the component that owns the concern (or, where a request spans several, by
// the coordinator). All of it on the controller's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>


#include "host/controller/HostControlSeams.h"
#include "host/controller/HostSession.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

// A session's own requests: its hello and an unlock of the host's screen.
class SessionRequests {
public:
    virtual void hello(const std::shared_ptr<HostSession>& session, const protocol::Hello& hello) = 0;
    virtual void unlock(const std::string& password) = 0;

protected:
    ~SessionRequests() = default;
};

// What the device tells of the streams it receives.
class StreamFeedback {
public:
    // Whether the acknowledged frame is the first of its generation shown; `firstFrameShown`
    // follows when it is.
    virtual bool ackReceived(std::uint16_t gen, std::uint32_t seq) = 0;
    virtual void firstFrameShown(std::uint16_t gen) = 0;
    virtual void setBaseRTT(std::uint64_t micros) = 0;
    virtual void forceKeyframe() = 0;
    virtual void refreshAudio() = 0;

protected:
    ~StreamFeedback() = default;
};

// Whether pointer input may go now, and how late it arrived.
class PointerGate {
public:
    // Only while the captured picture stands still (a cancel always goes).
    virtual bool ready() const = 0;
    // How long a pointer message took from its first byte to its injection.
    virtual void inputAge(std::uint64_t micros) = 0;

protected:
    ~PointerGate() = default;
};

// The main session's display aspect fit requests; any other session's are ignored.
class AspectRequests {
public:
    virtual void request(const protocol::DisplayAspectFitRequest& request, HostSession& session) = 0;
    virtual void viewportUpdate(const protocol::ViewportUpdate& update, HostSession& session) = 0;

protected:
    ~AspectRequests() = default;
};

// Window fit's requests.
class FitRequests {
public:
    // Whether the frontmost window was fitted.
    virtual bool fitFrontmost(const protocol::FitWindowRequest& request) = 0;
    virtual void fitTarget(const protocol::FitWindowTarget& target) = 0;
    // The fit ends and its window is put back.
    virtual void unfit() = 0;
    // The devices are told no window is fitted.
    virtual void sendNoWindowState() = 0;

protected:
    ~FitRequests() = default;
};

// Writes to this machine's pasteboard.
class ClipboardWrites {
public:
    virtual InputResult writeText(const protocol::ClipboardText& text) = 0;
    virtual void writeImage(const protocol::ClipboardImage& image) = 0;

protected:
    ~ClipboardWrites() = default;
};

// Applications and windows, answered on the asking connection.
class AppRequests {
public:
    virtual void requestWindowList(const std::shared_ptr<WebSocketConnection>& asker) = 0;
    virtual void launchApp(const std::string& bundleId, const std::shared_ptr<WebSocketConnection>& asker) = 0;
    virtual void sendAppList(const std::shared_ptr<WebSocketConnection>& asker) = 0;

protected:
    ~AppRequests() = default;
};

}  // namespace orvanta::host
