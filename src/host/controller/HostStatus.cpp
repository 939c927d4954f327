#include "host/controller/HostStatus.h"

namespace orvanta::host {

void HostStatus::publish(std::function<void(HostPublishedState&)> change) {
    main_.async([published = published_, change = std::move(change)] { published->assign(change); });
}

void HostStatus::setText(std::string text) {
    publish([text = std::move(text)](HostPublishedState& state) { state.statusText = text; });
}

void HostStatus::listenReady() {
    listenFailure_.reset();
    setText(std::string(kListeningStatus));
    publish([](HostPublishedState& state) { state.listenState = ListenState::ready; });
}

// A listener that cannot bind at start and one that fails later are reported alike.
void HostStatus::listenFailed(std::string message) {
    listenFailure_ = std::move(message);
    showIdle();
    publish([](HostPublishedState& state) { state.listenState = ListenState::failed; });
}

void HostStatus::devices(std::vector<DeviceRecord> devices) {
    publish([devices = std::move(devices)](HostPublishedState& state) { state.devices = devices; });
}

void HostStatus::connected(std::optional<std::string> name) {
    publish([name = std::move(name)](HostPublishedState& state) { state.connectedName = name; });
}

void HostStatus::links(std::map<std::string, DeviceLink> links) {
    if (links == lastLinks_) return;
    lastLinks_ = links;
    publish([links = std::move(links)](HostPublishedState& state) { state.links = links; });
}

void HostStatus::audioSending(bool sending) {
    main_.async([published = published_, sending] {
        if (published->state().audioSending == sending) return;
        published->assign([sending](HostPublishedState& state) { state.audioSending = sending; });
    });
}

std::string HostStatus::idleText() const {
    return listenFailure_ ? std::string(kListenFailedPrefix) + *listenFailure_ : std::string(kListeningStatus);
}

}  // namespace orvanta::host
