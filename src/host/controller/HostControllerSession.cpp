// The session hub's wiring and what a session's start, resume, detach and end do across the host,
// in their order.
#include "host/controller/HostController.h"

namespace orvanta::host {

// The hub lives as long as the controller; its late calls keep the controller alive while they run.
void HostController::wireSessions() {
    auto& hub = *sessions_;
    hub.setLifetime(std::shared_ptr<SessionHub>(shared_from_this(), sessions_.get()));
    hub.connect(*this, *dispatch_);
    hub.onClipboardHello = [this](const std::shared_ptr<WebSocketConnection>& connection, const base::Json& hello,
                                  ConnectionRoute route) { clipboardChannel_->accept(connection, hello, route); };
    hub.onDevicesChanged = [this] { status_.devices(registry_->devices()); };
    hub.onLinksChanged = [this] { publishLinks(); };
    server_->onControl = [weak = weak_from_this()](UpgradedSocket socket, base::Bytes leftover, HTTPRequest request) {
        if (auto self = weak.lock()) {
            self->sessions_->accept(std::move(socket), std::move(leftover),
                                    connectionRoute(request.headers, request.isLAN));
        }
    };
}

void HostController::controllerJoined(const std::string& deviceId) {
    if (input_) input_->beginSession(deviceId);
    cursorTicker_->wake();
}

void HostController::controllerEnded(const std::string& deviceId) {
    if (input_) input_->endSession(deviceId, false);
}

void HostController::hello(const std::shared_ptr<HostSession>& session, const protocol::Hello& hello) {
    sessions_->handleHello(session, hello);
}

// An authenticated hello, before the hub fills in the session: the physical layout and windows as
// the connection found them, and the input handed to the new device.
void HostController::sessionStarting(const DeviceRecord& record) {
    aspectFit_.snapshotConnectionLayout();
    migration_.snapshotConnectionFrames();
    if (input_) {
        input_->releaseKeys();
        input_->releasePointerInputs();
        input_->beginSession(record.deviceId);
    }
}

void HostController::sessionStarted(const std::shared_ptr<HostSession>& session) {
    dispatch_->sessionStarted();
    pointer_.forgetCursor();
    status_.devices(registry_->devices());
    status_.connected(session->deviceName);
    publishLinks();
    setStatus("接続中: " + session->deviceName);
    sendControl(*session->control, protocol::Welcome{session->sessionId, session->ticket, audioOffer(*session)});
    if (pause_->paused()) sendControl(*session->control, protocol::Notice{protocol::NoticeKind::locked});
    recordSessionPhase("start");
    log("session started for " + Log::field(session->deviceId));
    aspectFit_.sessionStarted(*session);
    cursorTicker_->wake();
}

// The same device on a new connection: the old one's media stop, then the session moves, then the
// fit comes back.
void HostController::resumeSession(const std::shared_ptr<HostSession>& current,
                                   const std::shared_ptr<BusyWaiter>& waiter) {
    ++selectionGeneration_;
    if (!current->detachedAt && input_) input_->endSession(current->deviceId, false);
    if (auto video = std::exchange(current->video, nullptr)) video->close(1001, "replaced");
    detachSender();
    refreshAudio();
    pipeline_->stop();
    // A Windows client's display is shaped to its screen: another screen needs another display.
    const bool displayDestroyed = SessionHub::windowsScreenPixels(*waiter->hello) != current->windowsScreenPixels &&
                                  aspectFit_.holdsVirtualDisplay();
    if (displayDestroyed) aspectFit_.releaseVirtualDisplay("primary screenPixels changed", false);
    sessions_->replace(current, waiter);
    if (displayDestroyed && sessions_->session() && windowFitter_.inPlay())
        sessions_->session()->recreateWindowDisplayOnResume = true;
    windowFitter_.resume();
    cursorTicker_->wake();
    recordSessionPhase("resume");
    log("session resumed by " + Log::field(waiter->record->deviceId));
}

void HostController::closeController(std::string_view reason) { sessions_->closeController(reason); }

void HostController::stop() {
    if (sessions_->session()) {
        endSession(sessions_->session(), std::nullopt, "host stopping");
    } else {
        aspectFit_.restoreOnDisconnect("host stopping");
    }
    migration_.checkRestoreBeforeExit();
}

void HostController::endSession(std::shared_ptr<HostSession> ended, std::optional<std::uint16_t> code,
                                std::string_view reason) {
    // Taken by value: callers pass sessions_->session() itself, which is cleared first.
    if (!sessions_->release(ended)) return;
    refreshAudio();
    log("session cleanup: begin (" + std::string(reason) + ")");
    pause_->updateBlackout();
    log("session cleanup: blackout release evaluated");
    closeController("main session ended");
    detachSender();
    const std::uint16_t closeCode = code.value_or(1001);
    if (auto video = std::exchange(ended->video, nullptr)) video->close(closeCode, reason);
    ended->control->close(closeCode, reason);
    log("session cleanup: socket close requested");
    aspectFit_.sessionEnded();
    windowFitter_.clear(true, false);
    if (ended->authenticated && input_) {
        input_->releaseKeys();
        input_->releasePointerInputs();
        if (!ended->detachedAt) input_->endSession(ended->deviceId, false);
    }
    pipeline_->stop();
    pointer_.sessionEnded();
    audio_->forgetFailures();
    aspectFit_.restoreOnDisconnect("session ended");
    migration_.forgetConnectionFrames();
    log("session cleanup: window and display restoration dispatched");
    status_.connected(std::nullopt);
    publishLinks();
    status_.publish([](HostPublishedState& state) { state.screenCaptureFailed = false; });
    status_.showIdle();
    recordSessionPhase("end");
    log("session ended: " + std::string(reason));
}

void HostController::detachSession(const std::shared_ptr<HostSession>& session) {
    if (session != sessions_->session() || session->detachedAt) return;
    ++selectionGeneration_;
    if (input_) input_->endSession(session->deviceId, true);
    sessions_->markDetached(*session);
    aspectFit_.cancelUpdate();
    if (auto video = std::exchange(session->video, nullptr)) video->close(1001, "main detached");
    detachSender();
    refreshAudio();
    pipeline_->cancelIdleStop();
    pipeline_->stop();
    windowFitter_.suspend();
    // High resolution keeps its display across a detach unless display aspect fit has moved things.
    if (!aspectFit_.highRes() || aspectFit_.on() || migration_.holdsWindows())
        aspectFit_.restoreOnDisconnect("detached");
    status_.connected(std::nullopt);
    publishLinks();
    setStatus("復帰待ち: " + session->deviceName + "（60秒）");
    recordSessionPhase("detach");
    log("session detached: waiting for " + Log::field(session->deviceId) + " to return");
    sessions_->awaitReturn(session);
}

void HostController::detachSender() { sender_->detach(); }

}  // namespace orvanta::host
