// The session's requests about what the host shows: the size of the video area, display-aspect fit,
// window fit and the host's window and application lists, and the clipboard sent into the session.
// Keeps the viewed host's display settings as the client model hands them down, and what it last
// told the host so that a repeat is skipped. Used on the main executor.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "base/Executor.h"
#include "base/Geometry.h"
#include "client/session/DisplayAspect.h"
#include "client/session/SessionLink.h"

namespace orvanta::client {

// The video view: bounds in points and the backing scale (pixels per point).
struct ViewportMetrics {
    base::Rect bounds;
    double scale = 1;
    bool operator==(const ViewportMetrics&) const = default;
};

class SessionRequests {
public:
    enum class WindowListState { loading, loaded, failed };
    static constexpr base::Micros kWindowListTimeout{10'000'000};

    SessionRequests(base::Executor& main, SessionLink& link, DisplaySettings settings);
    ~SessionRequests();
    SessionRequests(const SessionRequests&) = delete;
    SessionRequests& operator=(const SessionRequests&) = delete;

    // The video view as it is now.
    std::function<ViewportMetrics()> viewportProvider;

    // ---- Published state.
    bool windowFitActive() const { return windowFitActive_; }
    const std::optional<std::string>& windowAppName() const { return windowAppName_; }
    WindowListState windowListState() const { return windowListState_; }
    const std::vector<protocol::WindowListEntry>& windowList() const { return windowList_; }
    const protocol::AppIcons& windowAppIcons() const { return windowAppIcons_; }
    const std::vector<protocol::AppListEntry>& appList() const { return appList_; }
    const protocol::AppIcons& appListIcons() const { return appListIcons_; }

    // Bounds times scale, rounded half away from zero, at least 1 on each side.
    protocol::Viewport pixelViewport() const;
    // The pixel viewport the hello carries, counted as told.
    protocol::Viewport helloViewport();

    // ---- Display settings and the size of the video area.
    // Keeps the viewed host's display settings for the requests that follow; sends nothing.
    void setDisplaySettings(DisplaySettings settings) { settings_ = settings; }
    // Keep the switch or the scale and, once welcomed, send the display-aspect request again.
    void setDisplayAspectFit(bool active);
    void setDisplayAspectScale(DisplayAspectScale scale);
    void sendDisplayAspectFit(bool active, bool force);
    // The kept switch's request after the welcome and after the host unlocks.
    void resendDisplayAspectFit() { sendDisplayAspectFit(settings_.aspectFit, true); }
    void viewportDidChange();
    void sendViewportUpdate(bool force);

    // ---- Window fit, lists and launching.
    void setWindowFit(bool on);
    void fitWindow(const protocol::WindowListEntry& entry);
    void requestWindowList();
    void beginWindowListRequest(base::Micros timeout);
    void receiveWindowList(protocol::WindowList list);
    void receiveWindowState(const protocol::WindowState& state);
    void receiveAppList(const protocol::AppList& list);
    // Whether a launch of `entry` may be asked for: a listed application that is not running.
    bool mayLaunch(const protocol::AppListEntry& entry) const;

    // ---- The clipboard.
    void sendClipboardText(std::string text);
    void sendClipboardImage(base::ByteView png);

    // The attempt ended: the lists and the window fit go, and the next display-aspect request is new.
    void reset();

private:
    template <class T>
    void publish(T& field, T value) {
        publishPart(link_, field, std::move(value));
    }
    ViewportMetrics viewport() const;

    base::Executor& main_;
    SessionLink& link_;
    DisplaySettings settings_;
    bool windowFitActive_ = false;
    std::optional<std::string> windowAppName_;
    WindowListState windowListState_ = WindowListState::loaded;
    std::vector<protocol::WindowListEntry> windowList_;
    protocol::AppIcons appListIcons_;
    std::vector<protocol::AppListEntry> appList_;
    protocol::AppIcons windowAppIcons_;
    base::TaskHandle windowListTimeout_;
    std::optional<protocol::DisplayAspectFitRequest> lastDisplayAspectFitSent_;
    std::optional<protocol::Viewport> lastViewportSent_;
};

}  // namespace orvanta::client
