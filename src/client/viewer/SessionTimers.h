// The client model's two in-session timers: the pasteboard poll that sends what the user copies
// here into the session, and the frame-rate count. Both run only while the session takes input.
// Used on the main executor; the timers are cancelled before this goes, so they hold it plainly.
#pragma once

#include <cstdint>
#include <optional>

#include "base/Crypto.h"
#include "base/Executor.h"
#include "base/Published.h"
#include "base/Settings.h"
#include "client/session/ConnectionManager.h"
#include "platform/SyncPasteboard.h"

namespace orvanta::clipboard {
class ClipboardSync;
}  // namespace orvanta::clipboard

namespace orvanta::client {

class SessionTimers {
public:
    static constexpr std::string_view kSendClipboardKey = "tessaril.client.sendClipboard";
    static constexpr base::Micros kClipboardPollInterval{500'000};
    static constexpr base::Micros kFpsInterval{1'000'000};

    // `connection` and `hub` outlive the timers; the pasteboard's change count is read now.
    SessionTimers(base::Executor& main, std::shared_ptr<platform::SyncPasteboard> pasteboard,
                  std::shared_ptr<base::Settings> defaults, const clipboard::ClipboardSync& hub,
                  ConnectionManager& connection);
    ~SessionTimers();
    SessionTimers(const SessionTimers&) = delete;
    SessionTimers& operator=(const SessionTimers&) = delete;

    // Frames shown in the last second.
    const base::Published<int>& fps() const { return fps_; }

    void start();
    void stop();
    void frameShown() { ++frameCount_; }
    // A session began: what the pasteboard holds goes in, even when it went into an earlier one.
    void sessionEstablished();

    // SHA-256 over "text:" and the text, or "image:" and the PNG bytes.
    static base::Sha256Digest clipboardDigest(const platform::PasteboardContent& content);

private:
    void pollPasteboard();
    void sendClipboardNow();

    base::Executor& main_;
    const std::shared_ptr<platform::SyncPasteboard> pasteboard_;
    const std::shared_ptr<base::Settings> defaults_;
    const clipboard::ClipboardSync& hub_;
    ConnectionManager& connection_;
    base::Published<int> fps_{0};
    base::TaskHandle clipboardTimer_;
    std::int64_t lastPasteboardChange_ = 0;
    int frameCount_ = 0;
    base::TaskHandle fpsTimer_;
    std::optional<base::Sha256Digest> lastClipboardDigest_;
};

}  // namespace orvanta::client
