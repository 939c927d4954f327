// The application list, launching an application into a fitted window, and the window list. The
// desktop is asked on the main thread; every answer comes back to the host queue, which checks
// that the requester is still entitled before it replies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/Clock.h"
#include "base/Executor.h"
#include "host/controller/ControlRequests.h"
#include "host/controller/FitInterfaces.h"
#include "host/controller/HostDesktopSeams.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

class WebSocketConnection;

// What the lists ask of the sessions: who may ask, and the viewport a launched window is fitted at.
class CatalogSessions {
public:
    // The connection may browse and launch now (the live main session's, or its controller's).
    virtual bool mayUseCatalog(const WebSocketConnection& socket) const = 0;
    // The connection still serves a session (main or controller).
    virtual bool servesControl(const WebSocketConnection& socket) const = 0;
    // The main session's viewport; nothing without a main session.
    virtual std::optional<FitViewport> viewport() const = 0;

protected:
    ~CatalogSessions() = default;
};

class AppsAndWindows final : public AppRequests, public std::enable_shared_from_this<AppsAndWindows> {
public:
    static constexpr std::uint64_t kAppWindowWaitMicros = 8'000'000;
    static constexpr base::Micros kAppWindowPollInterval{350'000};

    // The executors and the clock outlive the component; `utility` builds the window list.
    AppsAndWindows(base::Executor& queue, base::Executor& main, base::Executor& utility, const base::Clock& clock,
                   std::shared_ptr<HostDesktopApps> apps);
    // What the component asks of the sessions, the window selection and window fit, each outliving
    // it; all on the host queue. Set before the first request.
    void connect(CatalogSessions& sessions, WindowSelection& selection, FitRequests& fit);

    // One list at a time per connection.
    void sendAppList(const std::shared_ptr<WebSocketConnection>& control) override;
    // One launch at a time, and only with a viewport to fit the window to.
    void launchApp(const std::string& bundleId, const std::shared_ptr<WebSocketConnection>& control) override;
    // A request while one is built is dropped.
    void requestWindowList(const std::shared_ptr<WebSocketConnection>& control) override;

private:
    template <class Work>
    void hop(base::Executor& to, Work work);
    void openResolved(const std::shared_ptr<WebSocketConnection>& control, std::uint64_t generation,
                      const std::optional<AppCatalog::InstalledApp>& resolved);
    void pollAppWindow(const HostDesktopApps::Launched& app, std::uint64_t deadline,
                       std::function<void(std::optional<OpenWindowInfo>)> done);
    void finishLaunch(const std::shared_ptr<WebSocketConnection>& control, std::uint64_t generation,
                      std::optional<OpenWindowInfo> window);
    void sendWindowList(const std::shared_ptr<WebSocketConnection>& control);

    base::Executor& queue_;
    base::Executor& main_;
    base::Executor& utility_;
    const base::Clock& clock_;
    const std::shared_ptr<HostDesktopApps> apps_;
    CatalogSessions* sessions_ = nullptr;
    WindowSelection* selection_ = nullptr;
    FitRequests* fit_ = nullptr;
    std::set<std::string> appListRequests_;  // connection identifiers
    bool launchingApp_ = false;
    bool windowListInFlight_ = false;
};

}  // namespace orvanta::host
