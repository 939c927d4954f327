// What the host screens show of the controller: changes made on the controller's queue, assigned on
// the main thread in the order they were made. The listener's failure is kept while it stands, so
// the idle status line names it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Executor.h"
#include "host/controller/HostPublishedState.h"

namespace orvanta::host {

class HostStatus {
public:
    static constexpr std::string_view kListeningStatus = "待受中（127.0.0.1:8766）";
    static constexpr std::string_view kListenFailedPrefix = "待受に失敗: ";

    explicit HostStatus(base::Executor& main) : main_(main) {}

    // Main thread.
    const std::shared_ptr<HostPublished>& published() const { return published_; }

    // While the controller is made, before anything observes the state: assigned at once, so the
    // window opened next is measured with the paired devices it will show.
    void seed(const std::function<void(HostPublishedState&)>& change) { published_->assign(change); }

    // The controller's queue.
    void publish(std::function<void(HostPublishedState&)> change);
    void setText(std::string text);
    void listenReady();
    void listenFailed(std::string message);
    // The status line when no session holds it: listening, or the listener's failure.
    void showIdle() { setText(idleText()); }
    void devices(std::vector<DeviceRecord> devices);
    void connected(std::optional<std::string> name);
    // Publishes the links only when they changed since the last ones published.
    void links(std::map<std::string, DeviceLink> links);
    // Assigned only when it changes, so the screens hear of no change that is none.
    void audioSending(bool sending);

private:
    std::string idleText() const;

    base::Executor& main_;
    std::shared_ptr<HostPublished> published_ = std::make_shared<HostPublished>();
    std::optional<std::string> listenFailure_;
    std::map<std::string, DeviceLink> lastLinks_;
};

}  // namespace orvanta::host
