// The coordinator's side of the message dispatch: its construction and what its neighbours reach
// across the host.
#include "host/controller/HostController.h"

namespace orvanta::host {

namespace {

constexpr std::string_view kDebugInputVariable = "ZQ2_DEBUG_INPUT";

}  // namespace

// The dispatch lives as long as the controller, so its callbacks reach the controller directly.
void HostController::wireDispatch() {
    pointer_.settling = [this] { return pendingFit_.has_value() || aspectFit_.creationPending(); };
    dispatch_ = std::make_unique<MessageDispatch>(clock_, input_, environment(kDebugInputVariable) == "1");
    dispatch_->setNeighbours({
        .session = [this] { return session_; },
        .paused = [this] { return paused_; },
        .hello = [this](const std::shared_ptr<Session>& session,
                        const protocol::Hello& hello) { handleSessionHello(session, hello); },
        .unlock = [this](const std::string& password) { pause_->unlock(password); },
        .pointerReady = [this] { return pointer_.ready(); },
        .inputAge = [this](std::uint64_t micros) { pointer_.inputAge(micros); },
        .ackReceived = [this](std::uint16_t gen, std::uint32_t seq) { return sender_->ackReceived(gen, seq); },
        .firstFrameShown =
            [this](std::uint16_t gen) {
                pointer_.frameShown(gen);
                cursorTicker_->wake();
            },
        .setBaseRTT = [this](std::uint64_t micros) { sender_->setBaseRTTMicros(micros); },
        .forceKeyframe = [this] { pipeline_->forceKeyframe(); },
        .refreshAudio = [this] { refreshAudio(); },
        .aspectFit = [this](const protocol::DisplayAspectFitRequest& request,
                            Session& session) { aspectFit_.request(request, session); },
        .viewportUpdate = [this](const protocol::ViewportUpdate& update,
                                 Session& session) { aspectFit_.viewportUpdate(update, session); },
        .fitFrontmost =
            [this](const protocol::FitWindowRequest& request) { return windowFitter_.fitFrontmost(request); },
        .fitTarget =
            [this](const protocol::FitWindowTarget& target) { windowFitter_.fitTarget(target, std::nullopt); },
        .unfit = [this] { windowFitter_.clear(true, true); },
        .sendNoWindowState = [this] { windowFitter_.sendState(false, std::nullopt); },
        .clipboardText = [this](const protocol::ClipboardText& text) { return clipboardChannel_->writeText(text); },
        .clipboardImage = [this](const protocol::ClipboardImage& image) { clipboardChannel_->writeImage(image); },
        .windowList = [this](const std::shared_ptr<WebSocketConnection>& asker) {
            appsAndWindows_->requestWindowList(asker);
        },
        .launchApp = [this](const std::string& bundleId, const std::shared_ptr<WebSocketConnection>& asker) {
            appsAndWindows_->launchApp(bundleId, asker);
        },
        .appList = [this](const std::shared_ptr<WebSocketConnection>& asker) { appsAndWindows_->sendAppList(asker); },
        .log = [this](std::string_view line) { log(line); },
    });
}

void HostController::handleControlText(const std::string& text, const std::shared_ptr<Session>& session) {
    dispatch_->receiveText(text, session);
}

void HostController::sendMessage(WebSocketConnection& connection, const protocol::ControlMessage& message) {
    MessageDispatch::send(connection, message);
}

}  // namespace orvanta::host
