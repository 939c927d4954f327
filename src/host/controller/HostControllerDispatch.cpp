// The coordinator's side of the message dispatch: its construction and what its neighbours reach
// across the host.
#include "host/controller/HostController.h"

namespace orvanta::host {

namespace {

constexpr std::string_view kDebugInputVariable = "ZQ2_DEBUG_INPUT";

}  // namespace

// The dispatch lives as long as the controller and the components it hands requests to.
void HostController::wireDispatch() {
    pointer_.settling = [this] { return windowFitter_.pendingFit() || aspectFit_.creationPending(); };
    dispatch_ = std::make_unique<MessageDispatch>(clock_, input_, environment(kDebugInputVariable) == "1", logSink());
    dispatch_->connect({.state = this,
                        .session = this,
                        .streams = this,
                        .pointer = &pointer_,
                        .aspect = &aspectFit_,
                        .fit = &windowFitter_,
                        .clipboard = clipboardChannel_.get(),
                        .apps = appsAndWindows_.get()});
}

void HostController::firstFrameShown(std::uint16_t gen) {
    pointer_.frameShown(gen);
    cursorTicker_->wake();
}

}  // namespace orvanta::host
