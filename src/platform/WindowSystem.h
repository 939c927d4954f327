// The desktop's windows as the host sees them: the window server's list of window descriptions,
// and each application's windows with their frames, kinds and states, moved, resized, raised and
// observed. The window-management logic above it only speaks these terms.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Executor.h"
#include "base/Geometry.h"

namespace orvanta::platform {

// Global desktop coordinates, origin at the top left; frames include the window's decorations.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// One entry of the window server's list. An entry the server could not fill is absent, so a
// caller can refuse descriptions that lack what it needs.
struct WindowDescription {
    std::optional<std::uint32_t> number;
    std::optional<std::int32_t> ownerPid;  // absent when the window names no plausible process
    std::optional<std::string> ownerName;  // the application's name, valid UTF-8
    std::optional<std::int32_t> layer;     // 0 for ordinary application windows
    std::optional<base::Rect> bounds;
    std::string title;  // valid UTF-8, empty when the window has none
    bool onScreen = false;
    // What the application draws, without the decorations a window manager adds around it: what
    // a capture of the window shows. Absent where the window server draws no decorations apart.
    std::optional<base::Rect> content = std::nullopt;
    bool operator==(const WindowDescription&) const = default;
};

// A window of a running application: the process that owns it and the window server's number
// for it. It stays valid while that process owns the window.
struct AppWindow {
    std::int32_t pid = 0;
    std::uint32_t window = 0;
    bool operator==(const AppWindow&) const = default;
};

// Why the window system could not answer about a window or act on it.
enum class WindowFault {
    unavailable,   // the window server did not answer
    gone,          // the window closed, or another process owns it now
    invalidFrame,  // a position or size the window server cannot apply
    noWindow,      // the application has no window of the kind asked for
};

struct WindowError {
    WindowFault fault = WindowFault::unavailable;
    AppWindow window;  // the window concerned; window 0 for the application as a whole
    bool operator==(const WindowError&) const = default;
};

template <typename T>
using WindowResult = std::expected<T, WindowError>;

// How a window presents itself: only standard windows are moved for the display fit.
enum class WindowKind { standard, dialog, floating };

// What a window observer reports: a new window of the application, the application's focused
// window changing, the watched window closing.
enum class WindowEvent { created, focused, closed };

// Delivers the events it was asked to watch, once started. Destroying it stops them.
class WindowObserver {
public:
    using Callback = std::function<void(WindowEvent event, const AppWindow& window)>;
    virtual ~WindowObserver() = default;
    // New windows of the observed application, and its focused window changing.
    virtual WindowResult<void> watchCreated() = 0;
    virtual WindowResult<void> watchFocus() = 0;
    // The end of one of its windows.
    virtual WindowResult<void> watchClosing(const AppWindow& window) = 0;
    virtual void start() = 0;
};

// The running application behind a set of windows.
struct RunningApplication {
    std::int32_t pid = 0;
    std::string name;
    std::string windowClass;     // the class of its windows, as desktop entries name it
    std::string windowInstance;  // the instance part of that class
    bool regular = false;        // it shows an ordinary window that belongs in a task list
    bool operator==(const RunningApplication&) const = default;
};

// Icon pixels: width x height values of 0xAARRGGBB, row by row.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    bool operator==(const IconImage&) const = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The window server's windows, front to back; nothing when the list is unavailable.
    virtual std::optional<std::vector<WindowDescription>> windowList(bool onScreenOnly) = 0;
    // The description of one window; nothing when it is gone or the server does not answer.
    virtual std::optional<WindowDescription> windowDescription(std::uint32_t number) = 0;

    // Whether windows of other applications may be read and moved at all.
    virtual bool canManageWindows() = 0;

    // The application's windows, front to back.
    virtual WindowResult<std::vector<AppWindow>> applicationWindows(std::int32_t pid) = 0;
    // The application's window with the focus, and its main window: noWindow when it has none.
    virtual WindowResult<AppWindow> focusedWindow(std::int32_t pid) = 0;
    virtual WindowResult<AppWindow> mainWindow(std::int32_t pid) = 0;
    // The window server's number for the window.
    virtual WindowResult<std::uint32_t> windowNumber(const AppWindow& window) = 0;
    // The window's frame, decorations included.
    virtual WindowResult<base::Rect> frame(const AppWindow& window) = 0;
    virtual WindowResult<WindowKind> kind(const AppWindow& window) = 0;
    virtual WindowResult<bool> isMinimized(const AppWindow& window) = 0;

    // Moves and resizes are requests: the window may take its new frame later (see
    // waitForFrameChange). Answers come from the window server, so no application can stall them.
    virtual WindowResult<void> move(const AppWindow& window, Point origin) = 0;
    virtual WindowResult<void> resize(const AppWindow& window, Size size) = 0;
    // Brings the window in front of the others.
    virtual WindowResult<void> raise(const AppWindow& window) = 0;
    // Blocks until the window's frame may have changed or `timeoutMicros` has passed.
    virtual void waitForFrameChange(const AppWindow& window, std::uint64_t timeoutMicros) = 0;

    // Events of `pid`'s windows, delivered on `executor`; nothing when observing fails.
    virtual std::unique_ptr<WindowObserver> observe(std::int32_t pid, base::Executor& executor,
                                                    WindowObserver::Callback callback) = 0;

    // The application in front, if any.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // Brings the application forward; false when it is gone.
    virtual bool activateApplication(std::int32_t pid) = 0;
    // The largest icon the application's windows offer.
    virtual std::optional<IconImage> applicationIcon(std::int32_t pid) = 0;
};

}  // namespace orvanta::platform
