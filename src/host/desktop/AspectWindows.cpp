#include "host/desktop/AspectWindows.h"

namespace orvanta::host {

void SystemAspectWindows::writePosition(const AppWindow& element, const platform::Point& origin) {
    system_.move(element, origin);
}

void SystemAspectWindows::writeSize(const AppWindow& element, const platform::Size& size) {
    system_.resize(element, size);
}

std::vector<AspectScreen> SystemAspectWindows::physicalScreens() {
    std::vector<AspectScreen> screens;
    for (const auto& display : displays_->activeDisplays()) {
        if (!display.ownVirtual) screens.push_back({display.id, display.bounds});
    }
    return screens;
}

std::optional<DisplayArea> SystemAspectWindows::displayArea(std::uint32_t displayID) {
    const auto area = displays_->workArea(displayID);
    if (!area) return std::nullopt;
    return DisplayArea{area->frame, area->visible};
}

}  // namespace orvanta::host
