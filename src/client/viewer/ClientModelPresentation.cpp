// The model's presentation side: what happens when the client side appears or goes; what the host is
// told of the video area is the viewport reporter's, where the surface's input goes the input router's.
#include "client/viewer/ClientModel.h"

namespace orvanta::client {

void ClientModel::clientSideDidShow() {
    if (!isLive(connection_->state())) return;
    platform_.main.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->isPresented_ || self->showingConnectScreen_()) return;
        const State state = self->connection_->state();
        if (!isInputState(state)) return;
        self->connection_->sendRequestKeyframe();
        self->log("side: client again, keyframe requested (state " + std::string(ConnectionManager::rawValue(state)) +
                  ")");
    });
}

void ClientModel::clientSideWillHide() {
    viewport_->sideWillHide();
    connection_->input().releaseInput();
}

}  // namespace orvanta::client
