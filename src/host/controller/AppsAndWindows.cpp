#include "host/controller/AppsAndWindows.h"

#include "host/controller/MessageDispatch.h"
#include "host/transport/WebSocket.h"

namespace orvanta::host {

namespace {

constexpr std::string_view kLaunchFailedText = "アプリのウィンドウを開けませんでした";

}  // namespace

AppsAndWindows::AppsAndWindows(base::Executor& queue, base::Executor& main, base::Executor& utility,
                               const base::Clock& clock, std::shared_ptr<HostDesktopApps> apps)
    : queue_(queue), main_(main), utility_(utility), clock_(clock), apps_(std::move(apps)) {}

void AppsAndWindows::connect(CatalogSessions& sessions, WindowSelection& selection, FitRequests& fit) {
    sessions_ = &sessions;
    selection_ = &selection;
    fit_ = &fit;
}

// Runs `work` on `to` while the component lives.
template <class Work>
void AppsAndWindows::hop(base::Executor& to, Work work) {
    to.async([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

void AppsAndWindows::sendAppList(const std::shared_ptr<WebSocketConnection>& control) {
    if (!appListRequests_.insert(control->id()).second) return;
    hop(main_, [control](AppsAndWindows& self) {
        auto list = self.apps_->appEntries(self.apps_->openWindows());
        self.hop(self.queue_, [control, list = std::move(list)](AppsAndWindows& back) {
            back.appListRequests_.erase(control->id());
            if (back.sessions_->mayUseCatalog(*control))
                sendControl(*control, protocol::AppList{list.entries, list.icons});
        });
    });
}

void AppsAndWindows::launchApp(const std::string& bundleId, const std::shared_ptr<WebSocketConnection>& control) {
    const auto viewport = sessions_->viewport();
    if (!viewport || launchingApp_ || viewport->width < 1 || viewport->height < 1) return;
    launchingApp_ = true;
    const std::uint64_t generation = selection_->nextSelection();
    hop(main_, [bundleId, control, generation](AppsAndWindows& self) {
        auto resolved = self.apps_->resolve(bundleId);
        self.hop(self.queue_, [control, generation, resolved = std::move(resolved)](AppsAndWindows& back) {
            back.openResolved(control, generation, resolved);
        });
    });
}

// Nothing is started for a requester that lost its right, or for a launch a newer selection
// replaced, while the application was being resolved.
void AppsAndWindows::openResolved(const std::shared_ptr<WebSocketConnection>& control, std::uint64_t generation,
                                  const std::optional<AppCatalog::InstalledApp>& resolved) {
    if (!sessions_->mayUseCatalog(*control) || selection_->selection() != generation) {
        launchingApp_ = false;
        return;
    }
    const auto done = [weak = weak_from_this(), control, generation](std::optional<OpenWindowInfo> window) {
        if (auto alive = weak.lock()) {
            alive->hop(alive->queue_, [control, generation, window](AppsAndWindows& back) {
                back.finishLaunch(control, generation, window);
            });
        }
    };
    hop(main_, [resolved, done](AppsAndWindows& self) {
        const auto launched = resolved ? self.apps_->open(*resolved) : std::nullopt;
        if (!launched) return done(std::nullopt);
        self.pollAppWindow(*launched, self.clock_.uptimeMicros() + kAppWindowWaitMicros, done);
    });
}

// On the main thread: looks for the application's window every 0.35 s for 8 s, never blocking.
void AppsAndWindows::pollAppWindow(const HostDesktopApps::Launched& app, std::uint64_t deadline,
                                   std::function<void(std::optional<OpenWindowInfo>)> done) {
    if (auto window = apps_->windowOf(app)) return done(window);
    if (clock_.uptimeMicros() >= deadline || apps_->terminated(app)) return done(std::nullopt);
    main_.asyncAfter(kAppWindowPollInterval, [weak = weak_from_this(), app, deadline, done = std::move(done)] {
        if (auto self = weak.lock()) self->pollAppWindow(app, deadline, done);
    });
}

void AppsAndWindows::finishLaunch(const std::shared_ptr<WebSocketConnection>& control, std::uint64_t generation,
                                  std::optional<OpenWindowInfo> window) {
    launchingApp_ = false;
    if (!sessions_->mayUseCatalog(*control) || selection_->selection() != generation) return;
    if (!window) {
        return sendControl(*control,
                           protocol::Notice{protocol::NoticeKind::appLaunchFailed, std::string(kLaunchFailedText)});
    }
    // Entitled means a main session, so there is a viewport to fit the window at.
    const auto viewport = sessions_->viewport().value_or(FitViewport{});
    fit_->fitTarget({window->windowId, viewport.width, viewport.height});
}

void AppsAndWindows::requestWindowList(const std::shared_ptr<WebSocketConnection>& control) {
    if (windowListInFlight_) return;
    windowListInFlight_ = true;
    // The list waits for the main thread, so it is built off the host queue.
    utility_.async([weak = weak_from_this(), control] {
        if (auto self = weak.lock()) self->sendWindowList(control);
    });
}

// Off the host queue: the icons wait for the main thread. A main thread stopped for shutdown gets
// no answer out.
void AppsAndWindows::sendWindowList(const std::shared_ptr<WebSocketConnection>& control) {
    protocol::WindowList list;
    try {
        main_.sync([&] {
            const auto windows = apps_->openWindows();
            std::set<std::int32_t> seen;
            protocol::AppIcons icons;
            for (const auto& window : windows) {
                list.entries.push_back({window.windowId, window.appName, window.title});
                if (!seen.insert(window.pid).second) continue;
                if (auto icon = apps_->appIconPNG(window.pid)) icons.emplace(window.appName, std::move(*icon));
            }
            if (!icons.empty()) list.appIcons = std::move(icons);
        });
    } catch (const base::ExecutorStopped&) {
        return;
    }
    hop(queue_, [control, list = std::move(list)](AppsAndWindows& self) {
        self.windowListInFlight_ = false;
        if (self.sessions_->servesControl(*control)) sendControl(*control, list);
    });
}

}  // namespace orvanta::host
