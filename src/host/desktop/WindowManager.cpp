#include "host/desktop/WindowManager.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/NumberText.h"

namespace orvanta::host {

using platform::Point;
using platform::Size;
using platform::WindowDescription;
using platform::WindowError;
using platform::WindowFault;

namespace {

constexpr double kFrameTolerance = 2.0;
constexpr std::size_t kKnownIdsShown = 8;
constexpr double kFrontmostMinimum = 100;
constexpr double kFitMinimumWidth = 120;
constexpr double kFitMinimumHeight = 100;
constexpr double kAspectMinimumWidth = 200;
constexpr double kAspectMinimumHeight = 120;

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    auto composed = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// The log names a failure as the code and name the peers' logs have always carried for it.
std::string errorText(WindowFault fault) {
    switch (fault) {
        case WindowFault::unavailable:
            return "cannotComplete(-25204)";
        case WindowFault::gone:
            return "invalidUIElement(-25202)";
        case WindowFault::invalidFrame:
            return "illegalArgument(-25201)";
        case WindowFault::noWindow:
            return "noValue(-25212)";
    }
    return "failure(-25200)";
}

std::string label(std::int32_t pid, std::uint32_t id) {
    return "pid=" + std::to_string(pid) + " CGWindowID=" + std::to_string(id);
}

bool alwaysCurrent() { return true; }

// The failures met while matching: texts without duplicates, and whether any was a time-out.
class FailureLog {
public:
    void record(const AXFailure& failure) {
        if (std::find(texts_.begin(), texts_.end(), failure.description) == texts_.end()) {
            texts_.push_back(failure.description);
        }
        cannotComplete_ = cannotComplete_ || failure.cannotComplete;
    }
    void record(std::string text) { record(AXFailure::text(std::move(text))); }
    bool cannotComplete() const { return cannotComplete_; }
    std::string joined() const {
        auto sorted = texts_;
        std::ranges::stable_sort(sorted, unicodeLess);
        std::string out;
        for (const auto& text : sorted) out += (out.empty() ? "" : " ") + text;
        return out;
    }

private:
    std::vector<std::string> texts_;
    bool cannotComplete_ = false;
};

AXFailure matchedBy(std::string_view source, const AXFailure& frameFailure) {
    return {"matched by " + std::string(source) + "/_AXUIElementGetWindow; " + frameFailure.description,
            frameFailure.cannotComplete};
}

bool finite(const base::Rect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height);
}

}  // namespace

AXFailure AXFailure::from(std::string_view step, const WindowError& error) {
    return {std::string(step) + "=" + errorText(error.fault), error.fault == WindowFault::unavailable};
}

std::string formatNumber(double value) { return base::decimalText(value); }

std::string formatRect(const base::Rect& rect) {
    return "(" + formatNumber(rect.x) + ", " + formatNumber(rect.y) + ", " + formatNumber(rect.width) + ", " +
           formatNumber(rect.height) + ")";
}

bool framesMatch(const base::Rect& a, const base::Rect& b) {
    return std::abs(a.x - b.x) <= kFrameTolerance && std::abs(a.y - b.y) <= kFrameTolerance &&
           std::abs(a.width - b.width) <= kFrameTolerance && std::abs(a.height - b.height) <= kFrameTolerance;
}

bool unicodeLess(std::string_view a, std::string_view b) { return nfc(a) < nfc(b); }

WindowManager::WindowManager(platform::WindowSystem& system, platform::IconRenderer& icons, const base::Clock& clock,
                             LogFunction log)
    : system_(system), icons_(icons), clock_(clock), log_(std::move(log)), hostPid_(getpid()) {}

std::optional<AspectWindow> WindowManager::aspectWindow(const WindowDescription& info) {
    if (!info.number || !info.ownerPid || !info.bounds) return std::nullopt;
    return AspectWindow{*info.number, *info.ownerPid, info.ownerName.value_or(std::string(kUnnamedApp)), *info.bounds};
}

// Named as the position and size reads the log has always shown, the position first.
std::expected<base::Rect, AXFailure> WindowManager::readFrame(const AppWindow& window) {
    auto frame = system_.frame(window);
    if (!frame) return std::unexpected(AXFailure::from("AXPosition", frame.error()));
    if (!std::isfinite(frame->x) || !std::isfinite(frame->y)) {
        return std::unexpected(AXFailure::text("AXPosition=invalid point"));
    }
    if (!std::isfinite(frame->width) || !std::isfinite(frame->height)) {
        return std::unexpected(AXFailure::text("AXSize=invalid size"));
    }
    return *frame;
}

std::expected<std::uint32_t, AXFailure> WindowManager::readWindowID(const AppWindow& window) {
    auto id = system_.windowNumber(window);
    if (!id) return std::unexpected(AXFailure::from("_AXUIElementGetWindow", id.error()));
    if (*id == 0) return std::unexpected(AXFailure::text("_AXUIElementGetWindow=null ID"));
    return *id;
}

std::optional<base::Rect> WindowManager::contentBounds(std::uint32_t windowID) {
    return contentBounds(system_, windowID);
}

std::optional<base::Rect> WindowManager::contentBounds(platform::WindowSystem& system, std::uint32_t windowID) {
    if (windowID == 0) return std::nullopt;
    auto description = system.windowDescription(windowID);
    auto window = description ? aspectWindow(*description) : std::nullopt;
    if (!window || window->id != windowID) return std::nullopt;
    return description->content.value_or(window->frame);
}

std::optional<WindowTarget> WindowManager::frontmostTarget() {
    auto app = system_.frontmostApplication();
    if (!app || app->pid == hostPid_) return std::nullopt;
    const auto owner = WindowOwner::of(app->pid);
    const std::string appName = app->name.empty() ? std::string(kUnnamedApp) : app->name;
    if (system_.canManageWindows()) owner.resumeIfStopped(appName, log_);
    auto window = system_.focusedWindow(app->pid);
    if (!window) {
        auto windows = system_.applicationWindows(app->pid);
        if (!windows || windows->empty()) return std::nullopt;
        window = windows->front();
    }
    auto frame = readFrame(*window);
    if (!frame || frame->width < kFrontmostMinimum || frame->height < kFrontmostMinimum) return std::nullopt;
    return WindowTarget{appName, owner, *window, *frame};
}

std::optional<WindowTarget> WindowManager::target(const WindowDescription& window, bool forFit) {
    if (!window.ownerPid || !window.number || !window.bounds) return std::nullopt;
    const auto layer = window.layer.value_or(-1);
    if (forFit && (*window.ownerPid == hostPid_ || layer != 0 || window.bounds->width < kFitMinimumWidth ||
                   window.bounds->height < kFitMinimumHeight)) {
        return std::nullopt;
    }
    const auto owner = WindowOwner::of(*window.ownerPid);
    const std::string appName = window.ownerName.value_or(std::string(kUnnamedApp));
    if (forFit && system_.canManageWindows()) owner.resumeIfStopped(appName, log_);
    // Matched against application window frames, which include the decorations.
    const auto current = aspectWindow(*window.number);
    const auto bounds = current ? current->frame : *window.bounds;
    auto resolved = resolveTarget(owner, appName, *window.number, bounds, layer, false, alwaysCurrent);
    if (!resolved) return std::nullopt;
    return *resolved;
}

void WindowManager::raise(const WindowTarget& target) {
    system_.activateApplication(target.owner.pid);
    system_.raise(target.appWindow);
}

std::expected<WindowTarget, ResolveError> WindowManager::resolveTarget(const WindowOwner& owner,
                                                                       std::string_view appName, std::uint32_t id,
                                                                       const base::Rect& bounds, std::int32_t layer,
                                                                       bool forAspect, const IsCurrent& isCurrent) {
    struct Entry {
        AppWindow window;
        std::uint32_t id = 0;
        bool unreadable = false;
    };
    FailureLog failures;
    std::vector<Entry> entries;
    auto found = [&](const AppWindow& window, const base::Rect& frame) {
        return WindowTarget{std::string(appName), owner, window, frame};
    };

    std::vector<AppWindow> windows;
    if (auto list = system_.applicationWindows(owner.pid)) {
        windows = std::move(*list);
    } else {
        failures.record(AXFailure::from("AXWindows", list.error()));
    }

    for (const auto& window : windows) {
        if (!isCurrent()) return std::unexpected(Cancelled{});
        auto windowId = readWindowID(window);
        if (!windowId) {
            failures.record(windowId.error());
            entries.push_back({window, 0, true});
        } else if (*windowId == id) {
            auto frame = readFrame(window);
            if (!frame) return std::unexpected(matchedBy("AXWindows", frame.error()));
            return found(window, *frame);
        } else {
            entries.push_back({window, *windowId, false});
        }
    }

    if (forAspect) {
        using Lookup = platform::WindowResult<AppWindow> (platform::WindowSystem::*)(std::int32_t);
        for (const auto& [name, lookup] :
             {std::pair<std::string_view, Lookup>{"AXFocusedWindow", &platform::WindowSystem::focusedWindow},
              std::pair<std::string_view, Lookup>{"AXMainWindow", &platform::WindowSystem::mainWindow}}) {
            if (!isCurrent()) return std::unexpected(Cancelled{});
            auto window = (system_.*lookup)(owner.pid);
            if (!window) {
                failures.record(AXFailure::from(name, window.error()));
                continue;
            }
            auto windowId = readWindowID(*window);
            if (!windowId) {
                failures.record(windowId.error());
            } else if (*windowId == id) {
                auto frame = readFrame(*window);
                if (!frame) return std::unexpected(matchedBy(name, frame.error()));
                return found(*window, *frame);
            } else {
                failures.record(std::string(name) + ".id=" + std::to_string(*windowId));
            }
        }
    }

    std::vector<std::pair<const Entry*, base::Rect>> matching;
    for (const auto& entry : entries) {
        if (!entry.unreadable) continue;
        if (!isCurrent()) return std::unexpected(Cancelled{});
        auto frame = readFrame(entry.window);
        if (!frame) {
            failures.record(frame.error());
        } else if (framesMatch(*frame, bounds)) {
            matching.emplace_back(&entry, *frame);
        }
    }

    if (matching.size() == 1) {
        if (!isCurrent()) return std::unexpected(Cancelled{});
        const auto& [candidate, frame] = matching.front();
        auto list = system_.windowList(true);
        if (!list) return std::unexpected(AXFailure::text("keys=CGWindowOwnerPID+layer+bounds peer list unavailable"));
        std::vector<const WindowDescription*> peers;
        for (const auto& description : *list) {
            if (description.ownerPid == owner.pid && description.layer == layer && description.bounds &&
                framesMatch(*description.bounds, frame)) {
                peers.push_back(&description);
            }
        }
        if (peers.size() == 1 && peers.front()->number == id) {
            log_("window fit: matched AX window by frame pid " + std::to_string(owner.pid) + " id " +
                 std::to_string(id));
            return found(candidate->window, frame);
        }
        return std::unexpected(AXFailure::text("keys=CGWindowOwnerPID+layer+bounds frame=" + formatRect(frame) +
                                               " peerMatches=" + std::to_string(peers.size()) + " " +
                                               failures.joined()));
    }

    std::string known;
    std::size_t shown = 0;
    std::size_t unknown = 0;
    for (const auto& entry : entries) {
        if (entry.unreadable) {
            ++unknown;
        } else if (shown < kKnownIdsShown) {
            known += (shown++ == 0 ? "" : ",") + std::to_string(entry.id);
        }
    }
    return std::unexpected(AXFailure{"keys=AXWindows/_AXUIElementGetWindow,AXPosition+AXSize bounds=" +
                                         formatRect(bounds) + " AXWindows.count=" + std::to_string(windows.size()) +
                                         " knownIDs=[" + known + "] unknownIDs=" + std::to_string(unknown) +
                                         " frameMatches=" + std::to_string(matching.size()) + " " + failures.joined(),
                                     failures.cannotComplete()});
}

std::optional<std::vector<AspectWindow>> WindowManager::othersAspectWindows(bool onScreenOnly) {
    auto list = system_.windowList(onScreenOnly);
    if (!list) return std::nullopt;
    std::vector<AspectWindow> windows;
    for (const auto& description : *list) {
        auto window = aspectWindow(description);
        if (description.layer == 0 && window && window->pid != hostPid_) windows.push_back(std::move(*window));
    }
    return windows;
}

std::optional<std::vector<AspectWindow>> WindowManager::aspectWindows() {
    auto windows = othersAspectWindows(true);
    if (windows) {
        std::erase_if(*windows, [](const AspectWindow& window) {
            return !(window.frame.width >= kAspectMinimumWidth && window.frame.height >= kAspectMinimumHeight);
        });
    }
    return windows;
}

std::optional<std::vector<AspectWindow>> WindowManager::aspectEvacuationWindows() {
    auto windows = othersAspectWindows(false);
    if (windows) {
        std::erase_if(*windows, [](const AspectWindow& window) {
            return window.pid <= 0 || window.id == 0 || window.frame.isEmpty();
        });
    }
    return windows;
}

std::optional<AspectWindow> WindowManager::aspectWindow(std::uint32_t id) {
    if (id == 0) return std::nullopt;
    auto description = system_.windowDescription(id);
    auto window = description ? aspectWindow(*description) : std::nullopt;
    if (!window || window->id != id) return std::nullopt;
    return window;
}

void WindowManager::visitWindows(const base::Rect& area, const std::set<std::uint32_t>& excluding,
                                 const Visitor& visitor) {
    if (!system_.canManageWindows() || area.isEmpty()) return;
    auto list = system_.windowList(false);
    if (!list) return;
    for (const auto& description : *list) {
        if (description.layer != 0 || !description.number || *description.number == 0 ||
            excluding.contains(*description.number)) {
            continue;
        }
        const auto& bounds = description.bounds;
        if (!bounds || bounds->isEmpty() || !area.contains(bounds->midX(), bounds->midY())) continue;
        if (!description.ownerPid || *description.ownerPid == hostPid_) continue;
        auto target = resolveTarget(WindowOwner::of(*description.ownerPid),
                                    description.ownerName.value_or(std::string(kUnnamedApp)), *description.number,
                                    *bounds, 0, false, alwaysCurrent);
        if (target && !target->frame.isEmpty() && area.contains(target->frame.midX(), target->frame.midY())) {
            visitor(*description.number, *target);
        }
    }
}

std::optional<WindowDescription> WindowManager::shareableWindow(std::uint32_t id) {
    auto list = system_.windowList(true);
    if (!list) return std::nullopt;
    auto found = std::ranges::find(*list, std::optional(id), &WindowDescription::number);
    if (found == list->end()) return std::nullopt;
    return *found;
}

std::optional<std::vector<WindowDescription>> WindowManager::selectableWindows() {
    auto list = system_.windowList(true);
    if (!list) return std::nullopt;
    std::erase_if(*list, [&](const WindowDescription& window) {
        return !window.ownerPid || *window.ownerPid == hostPid_ || !window.number || window.layer != 0 ||
               !window.bounds || window.bounds->width < kFitMinimumWidth || window.bounds->height < kFitMinimumHeight;
    });
    return list;
}

std::vector<OpenWindowInfo> WindowManager::openWindows() {
    std::vector<OpenWindowInfo> windows;
    for (const auto& window : selectableWindows().value_or(std::vector<WindowDescription>{})) {
        windows.push_back(
            {*window.number, *window.ownerPid, window.ownerName.value_or(std::string(kUnnamedApp)), window.title});
    }
    std::vector<std::pair<std::pair<std::string, std::string>, std::size_t>> keys;
    for (std::size_t i = 0; i < windows.size(); ++i)
        keys.push_back({{nfc(windows[i].appName), nfc(windows[i].title)}, i});
    std::ranges::sort(keys);
    std::vector<OpenWindowInfo> sorted;
    for (const auto& key : keys) sorted.push_back(std::move(windows[key.second]));
    return sorted;
}

std::optional<base::Bytes> WindowManager::appIconPNG(std::int32_t pid) {
    auto icon = system_.applicationIcon(pid);
    if (!icon) return std::nullopt;
    return icons_.renderPNG(*icon, kAppIconPixels);
}

AspectResolution WindowManager::resolveAspectWindow(const AspectWindow& window, const IsCurrent& isCurrent) {
    if (!isCurrent()) return Cancelled{};
    const auto prefix = label(window.pid, window.id);
    if (!system_.canManageWindows()) return AXFailure::text(prefix + " AXIsProcessTrusted=false");
    auto fresh = aspectWindow(window.id);
    if (!fresh) return AXFailure::text(prefix + " CGWindowBounds=window unavailable");
    if (fresh->pid != window.pid) {
        return AXFailure::text(prefix + " CGWindowOwnerPID=" + std::to_string(fresh->pid) + " owner changed");
    }
    auto failed = [&](const AXFailure& failure) -> AspectResolution {
        if (!isCurrent()) return Cancelled{};
        return AXFailure{prefix + " " + failure.description, failure.cannotComplete};
    };
    auto target =
        resolveTarget(WindowOwner::of(window.pid), window.appName, window.id, fresh->frame, 0, true, isCurrent);
    if (!target) {
        if (std::holds_alternative<Cancelled>(target.error())) return Cancelled{};
        return failed(std::get<AXFailure>(target.error()));
    }
    auto reason = nonstandardReason(target->appWindow);
    if (!reason) return failed(reason.error());
    if (!isCurrent()) return Cancelled{};
    if (*reason) return AspectExcluded{prefix + " " + **reason};
    return *target;
}

// Failures are named as the role, subrole and minimised reads the log has always shown.
std::expected<std::optional<std::string>, AXFailure> WindowManager::nonstandardReason(const AppWindow& window) {
    auto kind = system_.kind(window);
    if (!kind) return std::unexpected(AXFailure::from("AXRole", kind.error()));
    if (*kind != platform::WindowKind::standard) return "AXSubrole!=AXStandardWindow";
    auto minimized = system_.isMinimized(window);
    if (!minimized) return std::unexpected(AXFailure::from("AXMinimized", minimized.error()));
    if (*minimized) return "AXMinimized=true";
    return std::nullopt;
}

AspectFrameResult WindowManager::checkAspectFrame(const AppWindow& window, const base::Rect& expected,
                                                  bool positionOnly) {
    const auto deadline = clock_.uptimeMicros() + kFrameSettleMicros;
    for (;;) {
        auto frame = readFrame(window);
        if (!frame) {
            return {std::nullopt, false, "read " + frame.error().description + " expected=" + formatRect(expected),
                    false, frame.error().cannotComplete};
        }
        auto compared = expected;
        if (positionOnly) {
            compared.width = frame->width;
            compared.height = frame->height;
        }
        const bool matches = framesMatch(*frame, compared);
        const auto now = clock_.uptimeMicros();
        if (matches || now >= deadline) {
            return {*frame, matches, "actual=" + formatRect(*frame) + " expected=" + formatRect(compared), false,
                    false};
        }
        system_.waitForFrameChange(window, deadline - now);
    }
}

AspectFrameResult WindowManager::applyAspectFrame(const AppWindow& window, const base::Rect& expected,
                                                  bool positionOnly, bool requireInitialMove,
                                                  const IsCurrent& isCurrent) {
    if (!isCurrent()) return AspectFrameResult::cancelledResult();
    std::vector<AXFailure> failures;
    auto step = [&](std::string_view name, const platform::WindowResult<void>& result) {
        if (result) return true;
        failures.push_back(AXFailure::from(name, result.error()));
        return false;
    };
    // A frame that is no frame at all is refused before anything is asked of the window system.
    const platform::WindowResult<void> refused = std::unexpected(WindowError{WindowFault::invalidFrame, window});
    auto move = [&] { return finite(expected) ? system_.move(window, Point{expected.x, expected.y}) : refused; };
    auto resize = [&] {
        return finite(expected) ? system_.resize(window, Size{expected.width, expected.height}) : refused;
    };
    const bool moved = step("write AXPosition", move());
    if (!positionOnly && (moved || !requireInitialMove)) {
        if (!isCurrent()) return AspectFrameResult::cancelledResult();
        step("write AXSize", resize());
        if (!isCurrent()) return AspectFrameResult::cancelledResult();
        step("rewrite AXPosition", move());
    }
    if (!isCurrent()) return AspectFrameResult::cancelledResult();
    auto check = checkAspectFrame(window, expected, positionOnly);
    if (!isCurrent()) return AspectFrameResult::cancelledResult();
    if (failures.empty()) return check;
    std::string diagnostic;
    bool cannotComplete = check.cannotComplete;
    for (const auto& failure : failures) {
        diagnostic += failure.description + " ";
        cannotComplete = cannotComplete || failure.cannotComplete;
    }
    return {check.actual, check.matches, diagnostic + check.diagnostic, false, cannotComplete};
}

}  // namespace orvanta::host
