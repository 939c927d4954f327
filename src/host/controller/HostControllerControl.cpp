// The coordinator's side of the control components: their construction and wiring, and what they
// read of the sessions. The components run on the host queue and are owned here alone, so they
// reach the controller directly.
#include "host/controller/HostController.h"

namespace orvanta::host {

bool HostController::servesControl(const WebSocketConnection& socket) const {
    const auto& session = sessions_->session();
    const auto& controller = sessions_->controller();
    return (session && session->control.get() == &socket) || (controller && controller->control.get() == &socket);
}

bool HostController::mayUseCatalog(const WebSocketConnection& socket) const {
    const auto& session = sessions_->session();
    return session && session->authenticated && !session->detachedAt && !pause_->paused() && servesControl(socket);
}

std::optional<FitViewport> HostController::viewport() const {
    const auto& session = sessions_->session();
    if (!session) return std::nullopt;
    return FitViewport{session->viewportWidth, session->viewportHeight};
}

void HostController::wireApps() {
    appsAndWindows_ = std::make_shared<AppsAndWindows>(queue_, main_, utility_, clock_, dependencies_.control.apps);
    appsAndWindows_->connect(*this, *this, windowFitter_);
}

void HostController::wireClipboard() {
    clipboardChannel_ = std::make_shared<ClipboardChannel>(queue_, main_, dependencies_.control.clipboard, logSink());
    clipboardChannel_->setCallbacks({.authenticate = [this](const std::string& token, const std::string& deviceId) {
        return registry_->authenticate(token, deviceId).has_value();
    }});
}

}  // namespace orvanta::host
