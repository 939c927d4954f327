#include "host/desktop/WindowFollow.h"

#include <algorithm>

namespace orvanta::host {

std::unique_ptr<WindowFollowObserver> WindowFollowObserver::create(platform::WindowSystem& system,
                                                                   WindowManager& windows, const WindowTarget& target,
                                                                   base::Executor& executor, OnChange onChange) {
    std::unique_ptr<WindowFollowObserver> follow(new WindowFollowObserver());
    follow->system_ = &system;
    follow->windows_ = &windows;
    follow->pid_ = target.owner.pid;
    follow->onChange_ = std::move(onChange);
    // The observer delivers on `executor` and is destroyed with us, so the raw pointer never dangles.
    auto* self = follow.get();
    follow->observer_ =
        system.observe(target.owner.pid, executor,
                       [self](platform::WindowEvent event, const AppWindow& window) { self->handle(event, window); });
    if (!follow->observer_) return nullptr;
    auto& observer = *follow->observer_;
    const bool watching[] = {observer.watchFocus().has_value(), observer.watchCreated().has_value(),
                             observer.watchClosing(target.appWindow).has_value()};
    if (std::ranges::none_of(watching, std::identity{})) return nullptr;
    observer.start();
    return follow;
}

void WindowFollowObserver::handle(platform::WindowEvent event, const AppWindow& window) {
    auto idOf = [&](const AppWindow& of) -> std::optional<std::uint32_t> {
        auto id = windows_->readWindowID(of);
        return id ? std::optional(*id) : std::nullopt;
    };
    switch (event) {
        case platform::WindowEvent::created:
            onChange_({Event::Kind::created, idOf(window)});
            break;
        case platform::WindowEvent::focused:
            onChange_({Event::Kind::focused, idOf(system_->focusedWindow(pid_).value_or(window))});
            break;
        case platform::WindowEvent::closed:
            onChange_({Event::Kind::destroyed, std::nullopt});
            break;
    }
}

std::optional<std::uint32_t> WindowFollowHistory::update(const std::set<std::uint32_t>& present,
                                                         const std::vector<std::uint32_t>& eligible,
                                                         std::optional<std::uint32_t> created,
                                                         std::optional<std::uint32_t> focused) {
    const auto oldTop = stack.empty() ? std::nullopt : std::optional(stack.back());
    std::erase_if(stack, [&](std::uint32_t id) { return !present.contains(id); });
    auto isEligible = [&](std::uint32_t id) { return std::ranges::find(eligible, id) != eligible.end(); };
    std::vector<std::uint32_t> fresh;
    for (auto id : eligible) {
        if (present.contains(id) && !previous.contains(id)) fresh.push_back(id);
    }

    if (focused && oldTop && present.contains(*oldTop) && *focused != *oldTop && present.contains(*focused) &&
        isEligible(*focused)) {
        std::erase(stack, *focused);
        stack.push_back(*focused);
    } else if (created && std::ranges::find(fresh, *created) != fresh.end()) {
        stack.push_back(*created);
    } else if (!fresh.empty()) {
        stack.push_back(fresh.front());
    } else if (!(oldTop && !stack.empty() && stack.back() == *oldTop)) {
        while (!stack.empty() && !isEligible(stack.back())) stack.pop_back();
        if (stack.empty()) {
            auto first = std::ranges::find_if(eligible, [&](std::uint32_t id) { return present.contains(id); });
            if (first != eligible.end()) stack.push_back(*first);
        }
    }
    previous = present;
    return stack.empty() ? std::nullopt : std::optional(stack.back());
}

}  // namespace orvanta::host
