// The desktop's windows over xcb and the window manager's EWMH properties: the client list in
// stacking order as the window-server list, each client window as an application's window, moves
// and resizes as requests to the window manager, events from a connection of their own.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/WindowSystem.h"
#include "platform/x11/XConnection.h"

namespace orvanta::platform::x11 {

class X11WindowSystem final : public WindowSystem {
public:
    static std::expected<std::unique_ptr<X11WindowSystem>, std::string> open(const std::string& display = {});
    ~X11WindowSystem() override;

    std::optional<std::vector<WindowDescription>> windowList(bool onScreenOnly) override;
    std::optional<WindowDescription> windowDescription(std::uint32_t number) override;
    bool canManageWindows() override;
    WindowResult<std::vector<AppWindow>> applicationWindows(std::int32_t pid) override;
    WindowResult<AppWindow> focusedWindow(std::int32_t pid) override;
    WindowResult<AppWindow> mainWindow(std::int32_t pid) override;
    WindowResult<std::uint32_t> windowNumber(const AppWindow& window) override;
    WindowResult<base::Rect> frame(const AppWindow& window) override;
    WindowResult<WindowKind> kind(const AppWindow& window) override;
    WindowResult<bool> isMinimized(const AppWindow& window) override;
    WindowResult<void> move(const AppWindow& window, Point origin) override;
    WindowResult<void> resize(const AppWindow& window, Size size) override;
    WindowResult<void> raise(const AppWindow& window) override;
    void waitForFrameChange(const AppWindow& window, std::uint64_t timeoutMicros) override;
    std::unique_ptr<WindowObserver> observe(std::int32_t pid, base::Executor& executor,
                                            WindowObserver::Callback callback) override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::vector<RunningApplication> runningApplications() override;
    bool activateApplication(std::int32_t pid) override;
    std::optional<IconImage> applicationIcon(std::int32_t pid) override;

    struct Atoms;
    struct Client;

private:
    X11WindowSystem(std::string display, std::unique_ptr<XConnection> connection, std::unique_ptr<Atoms> atoms);

    std::optional<std::vector<xcb_window_t>> stackingFrontToBack();
    std::vector<Client> fetch(const std::vector<xcb_window_t>& windows);
    struct Owned;
    WindowResult<Owned> owned(std::int32_t pid);
    WindowResult<Client> client(const AppWindow& window);
    std::optional<xcb_window_t> activeWindow();
    void sendToRoot(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data);
    WindowResult<void> moveResize(const AppWindow& window, std::optional<Point> origin, std::optional<Size> size);
    WindowResult<void> flushed(const AppWindow& window);
    base::Rect trackRequest(const Client& window, std::optional<Point> origin, std::optional<Size> size);

    std::string display_;
    std::unique_ptr<XConnection> x_;
    std::unique_ptr<Atoms> atoms_;

    struct ClearedStates {
        std::vector<xcb_atom_t> states;
        base::Rect frame;      // where the window was when they were cleared
        base::Rect requested;  // the frame asked for by the writes since, which the window applies later
    };
    std::mutex mutex_;
    std::map<xcb_window_t, ClearedStates> cleared_;
    std::unique_ptr<XConnection> waits_;  // for frame waits, opened on first use
};

}  // namespace orvanta::platform::x11
