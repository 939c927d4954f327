#include "client/viewer/SessionTimers.h"

#include <string_view>

#include "clipboard/ClipboardSync.h"

namespace orvanta::client {
namespace {

using State = ConnectionManager::State;

base::Sha256Digest prefixedDigest(std::string_view prefix, base::ByteView body) {
    base::Bytes bytes(prefix.begin(), prefix.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return base::sha256(bytes);
}

}  // namespace

SessionTimers::SessionTimers(base::Executor& main, std::shared_ptr<platform::SyncPasteboard> pasteboard,
                             std::shared_ptr<base::Settings> defaults, const clipboard::ClipboardSync& hub,
                             ConnectionManager& connection)
    : main_(main),
      pasteboard_(std::move(pasteboard)),
      defaults_(std::move(defaults)),
      hub_(hub),
      connection_(connection),
      lastPasteboardChange_(pasteboard_->changeCount()) {}

SessionTimers::~SessionTimers() {
    clipboardTimer_.cancel();
    fpsTimer_.cancel();
}

base::Sha256Digest SessionTimers::clipboardDigest(const platform::PasteboardContent& content) {
    if (content.text) return prefixedDigest("text:", base::toBytes(*content.text));
    return prefixedDigest("image:", content.png ? base::ByteView(*content.png) : base::ByteView());
}

void SessionTimers::start() {
    if (!clipboardTimer_) clipboardTimer_ = main_.repeating(kClipboardPollInterval, [this] { pollPasteboard(); });
    if (!fpsTimer_) {
        frameCount_ = 0;
        fpsTimer_ = main_.repeating(kFpsInterval, [this] {
            fps_.assign(frameCount_);
            frameCount_ = 0;
        });
    }
}

void SessionTimers::stop() {
    clipboardTimer_.cancel();
    clipboardTimer_ = {};
    fpsTimer_.cancel();
    fpsTimer_ = {};
    fps_.assign(0);
}

void SessionTimers::sessionEstablished() {
    lastClipboardDigest_.reset();
    sendClipboardNow();
}

void SessionTimers::pollPasteboard() {
    const auto change = pasteboard_->changeCount();
    if (change == lastPasteboardChange_) return;
    lastPasteboardChange_ = change;
    const State state = connection_.state();
    if (state == State::connected || state == State::controller) sendClipboardNow();
}

void SessionTimers::sendClipboardNow() {
    lastPasteboardChange_ = pasteboard_->changeCount();
    if (!defaults_->boolean(kSendClipboardKey).value_or(false)) return;
    // What clipboard sync wrote came from a peer; it is not echoed into the session.
    if (hub_.enabled() && hub_.networkChange() == lastPasteboardChange_) return;
    auto content = pasteboard_->content();
    if (!content.text && !content.png) return;
    const auto digest = clipboardDigest(content);
    if (digest == lastClipboardDigest_) return;
    // Counted as sent even when the session drops it (view-only, too large).
    lastClipboardDigest_ = digest;
    if (content.text) {
        connection_.requests().sendClipboardText(std::move(*content.text));
    } else {
        connection_.requests().sendClipboardImage(*content.png);
    }
}

}  // namespace orvanta::client
