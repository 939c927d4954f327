// An in-memory desktop for the window-management logic: windows in front-to-back order, with
// answers that a test can replace by errors, moves and resizes that are recorded and applied (at
// once or after a delay on a ManualClock), and an observer a test can fire.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/WindowSystem.h"
#include "support/ManualExecutor.h"

namespace orvanta::testing {

struct FakeWindow {
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    std::string appName;
    std::string title;
    base::Rect frame;
    std::int32_t layer = 0;
    bool onScreen = true;
    bool minimized = false;
    platform::WindowKind kind = platform::WindowKind::standard;
    std::optional<base::Rect> content = std::nullopt;  // inside decorations drawn apart, when there are any
};

class FakeWindowSystem final : public platform::WindowSystem {
public:
    using AppWindow = platform::AppWindow;
    using WindowError = platform::WindowError;
    using WindowFault = platform::WindowFault;
    template <typename T>
    using WindowResult = platform::WindowResult<T>;

    std::vector<FakeWindow> windows;  // front to back
    bool listAvailable = true;
    bool trusted = true;
    std::optional<std::int32_t> frontmostPid;
    std::vector<platform::RunningApplication> running;
    std::map<std::int32_t, platform::IconImage> icons;
    // Failing answers: an application's window list and lookups; a window's frame, its kind and
    // minimised state, its number.
    std::map<std::int32_t, WindowFault> windowsErrors, focusedErrors, mainErrors;
    std::map<std::uint32_t, WindowFault> readErrors, stateErrors;
    std::map<std::uint32_t, WindowFault> windowIDErrors;
    std::optional<WindowFault> moveError, resizeError;  // for every move, every resize
    std::vector<std::string> writes;                    // "move (x, y)" / "resize (w, h)"
    std::vector<std::string> actions;                   // "raise 12"
    std::vector<std::int32_t> activated;
    // Writes reach the frame only after this much virtual time on `clock`, as with a window
    // manager that applies moves later; 0 applies them at once.
    ManualClock* clock = nullptr;
    std::uint64_t applyDelayMicros = 0;
    int waits = 0;
    // Sizes a window refuses: a size write keeps the current size.
    bool refuseSize = false;

    FakeWindow* find(std::uint32_t id) {
        auto found = std::ranges::find(windows, id, &FakeWindow::id);
        return found == windows.end() ? nullptr : &*found;
    }

    std::optional<std::vector<platform::WindowDescription>> windowList(bool onScreenOnly) override {
        if (!listAvailable) return std::nullopt;
        std::vector<platform::WindowDescription> out;
        for (const auto& window : windows) {
            if (!onScreenOnly || window.onScreen) out.push_back(describe(window));
        }
        return out;
    }
    std::optional<platform::WindowDescription> windowDescription(std::uint32_t number) override {
        if (!listAvailable) return std::nullopt;
        auto* window = find(number);
        if (!window) return std::nullopt;
        return describe(*window);
    }

    bool canManageWindows() override { return trusted; }

    WindowResult<std::vector<AppWindow>> applicationWindows(std::int32_t pid) override {
        if (auto error = windowsErrors.find(pid); error != windowsErrors.end()) return fail(error->second, {pid, 0});
        std::vector<AppWindow> owned;
        for (const auto& window : windows) {
            if (window.pid == pid) owned.push_back({pid, window.id});
        }
        return owned;
    }
    WindowResult<AppWindow> focusedWindow(std::int32_t pid) override { return firstWindow(pid, focusedErrors); }
    WindowResult<AppWindow> mainWindow(std::int32_t pid) override { return firstWindow(pid, mainErrors); }

    WindowResult<std::uint32_t> windowNumber(const AppWindow& window) override {
        if (auto error = windowIDErrors.find(window.window); error != windowIDErrors.end()) {
            return fail(error->second, window);
        }
        return window.window;
    }

    WindowResult<base::Rect> frame(const AppWindow& window) override {
        return read(window, &FakeWindow::frame, readErrors);
    }
    WindowResult<platform::WindowKind> kind(const AppWindow& window) override {
        return read(window, &FakeWindow::kind, stateErrors);
    }
    WindowResult<bool> isMinimized(const AppWindow& window) override {
        return read(window, &FakeWindow::minimized, stateErrors);
    }

    WindowResult<void> move(const AppWindow& window, platform::Point origin) override {
        if (!find(window.window)) return fail(WindowFault::gone, window);
        if (moveError) return fail(*moveError, window);
        writes.push_back("move (" + fmt(origin.x) + ", " + fmt(origin.y) + ")");
        schedule(window.window, [origin](base::Rect& frame) {
            frame.x = origin.x;
            frame.y = origin.y;
        });
        return {};
    }
    WindowResult<void> resize(const AppWindow& window, platform::Size size) override {
        if (!find(window.window)) return fail(WindowFault::gone, window);
        if (resizeError) return fail(*resizeError, window);
        writes.push_back("resize (" + fmt(size.width) + ", " + fmt(size.height) + ")");
        if (!refuseSize) {
            schedule(window.window, [size](base::Rect& frame) {
                frame.width = size.width;
                frame.height = size.height;
            });
        }
        return {};
    }
    WindowResult<void> raise(const AppWindow& window) override {
        actions.push_back("raise " + std::to_string(window.window));
        return {};
    }

    void waitForFrameChange(const AppWindow&, std::uint64_t timeoutMicros) override {
        ++waits;
        if (clock) clock->advance(base::Micros(std::min<std::uint64_t>(timeoutMicros, 10'000)));
    }

    class Observer final : public platform::WindowObserver {
    public:
        Observer(FakeWindowSystem& system, Callback callback) : system_(system), callback_(std::move(callback)) {
            system_.observer = this;
        }
        ~Observer() override {
            if (system_.observer == this) system_.observer = nullptr;
        }
        WindowResult<void> watchCreated() override { return watch(platform::WindowEvent::created, {}); }
        WindowResult<void> watchFocus() override { return watch(platform::WindowEvent::focused, {}); }
        WindowResult<void> watchClosing(const AppWindow& window) override {
            return watch(platform::WindowEvent::closed, window);
        }
        void start() override { started = true; }
        void fire(platform::WindowEvent event, const AppWindow& window) { callback_(event, window); }

        // What is watched, in order; the window for the end of one.
        std::vector<std::pair<platform::WindowEvent, AppWindow>> watched;
        bool started = false;

    private:
        WindowResult<void> watch(platform::WindowEvent event, const AppWindow& window) {
            if (auto refused = system_.refusedWatches.find(event); refused != system_.refusedWatches.end()) {
                return fail(refused->second, window);
            }
            watched.emplace_back(event, window);
            return {};
        }

        FakeWindowSystem& system_;
        Callback callback_;
    };
    Observer* observer = nullptr;
    std::map<platform::WindowEvent, WindowFault> refusedWatches;

    std::unique_ptr<platform::WindowObserver> observe(std::int32_t, base::Executor&,
                                                      platform::WindowObserver::Callback callback) override {
        return std::make_unique<Observer>(*this, std::move(callback));
    }

    std::optional<platform::RunningApplication> frontmostApplication() override {
        if (!frontmostPid) return std::nullopt;
        for (const auto& window : windows) {
            if (window.pid == *frontmostPid)
                return platform::RunningApplication{window.pid, window.appName, "", "", true};
        }
        return platform::RunningApplication{*frontmostPid, "", "", "", true};
    }
    std::vector<platform::RunningApplication> runningApplications() override { return running; }
    bool activateApplication(std::int32_t pid) override {
        activated.push_back(pid);
        return true;
    }
    std::optional<platform::IconImage> applicationIcon(std::int32_t pid) override {
        auto found = icons.find(pid);
        if (found == icons.end()) return std::nullopt;
        return found->second;
    }

private:
    struct Pending {
        std::uint64_t due;
        std::uint32_t window;
        std::function<void(base::Rect&)> apply;
    };
    std::vector<Pending> pending_;

    static std::string fmt(double value) {
        auto text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }

    static platform::WindowDescription describe(const FakeWindow& window) {
        return {window.id,    window.pid,   window.appName,  window.layer,
                window.frame, window.title, window.onScreen, window.content};
    }

    void schedule(std::uint32_t window, std::function<void(base::Rect&)> apply) {
        pending_.push_back({(clock ? clock->uptimeMicros() : 0) + applyDelayMicros, window, std::move(apply)});
        settle();
    }
    void settle() {
        const auto now = clock ? clock->uptimeMicros() : 0;
        std::erase_if(pending_, [&](Pending& change) {
            if (change.due > now) return false;
            if (auto* window = find(change.window)) change.apply(window->frame);
            return true;
        });
    }

    static std::unexpected<WindowError> fail(WindowFault fault, const AppWindow& window) {
        return std::unexpected(WindowError{fault, window});
    }

    template <typename T>
    WindowResult<T> read(const AppWindow& window, T FakeWindow::*field,
                         const std::map<std::uint32_t, WindowFault>& errors) {
        if (auto error = errors.find(window.window); error != errors.end()) return fail(error->second, window);
        auto* found = find(window.window);
        if (!found) return fail(WindowFault::gone, window);
        settle();
        return found->*field;
    }

    WindowResult<AppWindow> firstWindow(std::int32_t pid, const std::map<std::int32_t, WindowFault>& errors) {
        if (auto error = errors.find(pid); error != errors.end()) return fail(error->second, {pid, 0});
        for (const auto& window : windows) {
            if (window.pid == pid) return AppWindow{pid, window.id};
        }
        return fail(WindowFault::noWindow, {pid, 0});
    }
};

}  // namespace orvanta::testing
