#include "host/controller/DisplayArrangement.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/desktop/WindowManager.h"

namespace orvanta::host {

namespace {

const HostDisplay* findDisplay(const std::vector<HostDisplay>& displays, std::uint32_t id) {
    const auto found = std::ranges::find_if(displays, [id](const HostDisplay& d) { return d.id == id; });
    return found != displays.end() ? &*found : nullptr;
}

// The saved entries whose display is still there and physical.
DisplayOrigins survivingOrigins(const DisplayOrigins& saved, const std::vector<HostDisplay>& active) {
    DisplayOrigins result;
    for (const auto& entry : saved) {
        const HostDisplay* display = findDisplay(active, entry.first);
        if (display && !display->ownVirtual) result.push_back(entry);
    }
    return result;
}

bool atSavedOrigins(const DisplayOrigins& survivors, const std::vector<HostDisplay>& active) {
    return std::ranges::all_of(survivors, [&](const auto& entry) {
        const HostDisplay* display = findDisplay(active, entry.first);
        return display && display->bounds.x == entry.second.x && display->bounds.y == entry.second.y;
    });
}

bool holds(const DisplayOrigins& origins, std::uint32_t id) {
    return std::ranges::any_of(origins, [id](const auto& entry) { return entry.first == id; });
}

// An origin list as the host log writes it.
std::string originsText(const DisplayOrigins& origins) {
    std::string text = "[";
    for (const auto& [id, origin] : origins) {
        if (text.size() > 1) text += ", ";
        text += "(" + std::to_string(id) + ", (" + formatNumber(origin.x) + ", " + formatNumber(origin.y) + "))";
    }
    return text + "]";
}

}  // namespace

DisplayArrangement::DisplayArrangement(const base::Clock& clock, std::shared_ptr<HostDisplays> displays,
                                       LogFunction log, ArrangementChanges& changes)
    : clock_(clock), displays_(std::move(displays)), log_(std::move(log)), changes_(changes) {}

std::optional<HostDisplay> DisplayArrangement::display(std::uint32_t id) const {
    if (!displays_) return std::nullopt;
    for (auto& display : displays_->activeDisplays()) {
        if (display.id == id) return display;
    }
    return std::nullopt;
}

std::uint32_t DisplayArrangement::mainDisplayID() const { return displays_ ? displays_->mainDisplayID() : 0; }

std::uint32_t DisplayArrangement::physicalCaptureDisplayID() const {
    if (!displays_) return 0;
    const auto active = displays_->activeDisplays();
    const auto ownVirtual = [&](std::uint32_t id) {
        return std::ranges::any_of(active, [id](const HostDisplay& d) { return d.id == id && d.ownVirtual; });
    };
    if (physicalMainID_ && !ownVirtual(*physicalMainID_) &&
        std::ranges::any_of(active, [this](const HostDisplay& d) { return d.id == *physicalMainID_; })) {
        return *physicalMainID_;
    }
    if (const std::uint32_t main = displays_->mainDisplayID(); main != 0 && !ownVirtual(main)) return main;
    const auto physical = std::ranges::find_if(active, [](const HostDisplay& d) { return !d.ownVirtual; });
    return physical != active.end() ? physical->id : 0;
}

void DisplayArrangement::snapshotConnection() {
    if (!connectionLayout_) connectionLayout_ = currentPhysicalLayout();
}

void DisplayArrangement::rememberBeforeCreation(bool forSession) {
    if (physicalMainID_) return;
    const auto layout = forSession && connectionLayout_ ? connectionLayout_ : currentPhysicalLayout();
    if (!layout) {
        log("display aspect fit: could not snapshot original display arrangement");
        return;
    }
    physicalMainID_ = layout->main;
    savedOrigins_ = layout->origins;
    log("display aspect fit: saved physical display arrangement main=" + std::to_string(layout->main) +
        " origins=" + originsText(layout->origins));
}

std::optional<DisplayArrangement::Layout> DisplayArrangement::currentPhysicalLayout() const {
    if (physicalMainID_) return Layout{*physicalMainID_, savedOrigins_};
    if (!displays_) return std::nullopt;
    const std::uint32_t main = physicalCaptureDisplayID();
    Layout layout{main, {}};
    for (const auto& display : displays_->activeDisplays()) {
        if (!display.ownVirtual)
            layout.origins.emplace_back(display.id, platform::Point{display.bounds.x, display.bounds.y});
    }
    if (!holds(layout.origins, main)) return std::nullopt;
    return layout;
}

std::optional<platform::Point> DisplayArrangement::savedOrigin(std::uint32_t displayID) const {
    const auto saved = std::ranges::find(savedOrigins_, displayID, &DisplayOrigins::value_type::first);
    if (saved == savedOrigins_.end()) return std::nullopt;
    return saved->second;
}

void DisplayArrangement::forget() {
    physicalMainID_.reset();
    savedOrigins_.clear();
}

std::optional<DisplayOrigins> DisplayArrangement::promotionOrigins(const DisplayOrigins& displays,
                                                                   std::uint32_t virtualID, double width,
                                                                   std::uint32_t mainID) {
    if (!(width > 0) || !holds(displays, virtualID) || !holds(displays, mainID)) return std::nullopt;
    platform::Point leftmost =
        std::ranges::find_if(displays, [mainID](const auto& entry) { return entry.first == mainID; })->second;
    for (const auto& [id, origin] : displays) {
        if (id != virtualID && id != mainID && origin.x < leftmost.x) leftmost = origin;
    }
    DisplayOrigins result;
    for (const auto& [id, origin] : displays) {
        result.emplace_back(id, id == virtualID
                                    ? platform::Point{0, 0}
                                    : platform::Point{width + origin.x - leftmost.x, origin.y - leftmost.y});
    }
    return result;
}

bool DisplayArrangement::applyOrigins(const DisplayOrigins& origins) {
    std::vector<platform::DisplayPlacement> rounded;
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    for (const auto& [id, origin] : origins) {
        const double x = std::round(origin.x);
        const double y = std::round(origin.y);
        if (!(x >= kLowest && x <= kHighest && y >= kLowest && y <= kHighest)) {
            log("display aspect fit: invalid origin id=" + std::to_string(id));
            return false;
        }
        rounded.push_back({id, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
    const auto applied = displays_->applyOrigins(rounded);
    if (applied) return true;
    switch (applied.error().step) {
        case DisplayConfigurationError::Step::begin:
            log("display aspect fit: begin configuration failed");
            break;
        case DisplayConfigurationError::Step::origin:
            log("display aspect fit: origin failed id=" + std::to_string(applied.error().displayID) +
                " error=" + std::to_string(applied.error().code));
            break;
        case DisplayConfigurationError::Step::complete:
            log("display aspect fit: configuration failed " + std::to_string(applied.error().code));
            break;
    }
    return false;
}

// A main-display change may land a moment after the configuration completes.
bool DisplayArrangement::waitForMainDisplay(std::uint32_t expected) {
    for (int poll = 0; poll < kMainDisplayPolls; ++poll) {
        if (poll > 0) displays_->waitForMainDisplay(kMainDisplayPollInterval);
        if (mainDisplayID() == expected) return true;
    }
    return false;
}

bool DisplayArrangement::promote(const VirtualDisplay* display) {
    promoted_ = false;
    if (!display) return false;
    const std::uint32_t virtualID = display->displayID;
    const std::string id = std::to_string(virtualID);
    log("display aspect fit: promoting id=" + id + " attempt=" + std::to_string(++promotionAttempts_));
    const std::uint32_t physical = physicalCaptureDisplayID();
    if (physical == 0 || physical == virtualID) {
        log("display aspect fit: promotion failed (no physical main)");
        return false;
    }
    if (mainDisplayID() == virtualID) {
        promoted_ = true;
        log("display aspect fit: virtual display id=" + id + " already main, migrating windows");
        return true;
    }
    const auto active = displays_->activeDisplays();
    DisplayOrigins rollback;
    for (const auto& each : active) rollback.emplace_back(each.id, platform::Point{each.bounds.x, each.bounds.y});
    const HostDisplay* own = findDisplay(active, virtualID);
    const auto origins = promotionOrigins(rollback, virtualID, own ? own->bounds.width : 0, physical);
    if (!origins) {
        log("display aspect fit: promotion failed (display list)");
        return false;
    }
    changes_.mainDisplayMoving(physical);
    stallGraceUntil_ = kGraceHeld;
    if (applyOrigins(*origins) && waitForMainDisplay(virtualID)) {
        promoted_ = true;
        log("display aspect fit: promoted virtual display id=" + id + " to main");
        endGraceSoon();
        return true;
    }
    applyOrigins(rollback);
    waitForMainDisplay(physical);
    log("display aspect fit: promotion failed");
    changes_.arrangementChanged("promotion failed");
    endGraceSoon();
    return false;
}

void DisplayArrangement::demote(const VirtualDisplay* display) {
    const auto finish = [this] {
        promoted_ = false;
        promotionAttempts_ = 0;
    };
    if (!display || !physicalMainID_ || !(promoted_ || mainDisplayID() == display->displayID)) return finish();
    const std::uint32_t main = *physicalMainID_;
    const std::uint32_t virtualID = display->displayID;
    const auto active = displays_->activeDisplays();
    DisplayOrigins restore = survivingOrigins(savedOrigins_, active);
    if (!holds(restore, main)) return finish();
    const HostDisplay* own = findDisplay(active, virtualID);
    if (main != virtualID && own && own->ownVirtual) {
        platform::Point origin{static_cast<double>(display->origin.x), static_cast<double>(display->origin.y)};
        if (origin == platform::Point{0, 0}) origin = {findDisplay(active, main)->bounds.width, 0};
        restore.emplace_back(virtualID, origin);
    }
    stallGraceUntil_ = kGraceHeld;
    if (applyOrigins(restore) && waitForMainDisplay(main)) {
        log("display aspect fit: demoted virtual display, physical main=" + std::to_string(main));
    } else {
        log("display aspect fit: restore of display arrangement failed (main=" + std::to_string(mainDisplayID()) +
            " expected=" + std::to_string(main) + ")");
    }
    changes_.arrangementChanged("demotion");
    endGraceSoon();
    finish();
}

bool DisplayArrangement::promoted(const VirtualDisplay* display) const {
    return promoted_ && display && mainDisplayID() == display->displayID;
}

std::optional<bool> DisplayArrangement::verifyAfterRelease(std::optional<std::uint32_t> released, bool mayRetry) {
    auto active = displays_->activeDisplays();
    const HostDisplay* releasedDisplay = released ? findDisplay(active, *released) : nullptr;
    const bool releasedActive = releasedDisplay && releasedDisplay->ownVirtual;
    const DisplayOrigins survivors = survivingOrigins(savedOrigins_, active);
    const std::optional<std::uint32_t> expected = physicalMainID_;
    const std::size_t savedCount = savedOrigins_.size();
    bool restored = false;
    if (expected && holds(survivors, *expected)) {
        if (!releasedActive && (displays_->mainDisplayID() != *expected || !atSavedOrigins(survivors, active))) {
            applyOrigins(survivors);
            active = displays_->activeDisplays();
        }
        restored = displays_->mainDisplayID() == *expected && atSavedOrigins(survivors, active);
    } else if (!mayRetry && !releasedActive && !active.empty()) {
        forget();
    }
    if (!restored && mayRetry) return std::nullopt;
    log(std::string("display aspect fit: post-release arrangement restored=") + (restored ? "true" : "false") +
        " main=" + std::to_string(displays_->mainDisplayID()) +
        " expected=" + (expected ? "Optional(" + std::to_string(*expected) + ")" : std::string("nil")) +
        " surviving origins=" + std::to_string(survivors.size()) + "/" + std::to_string(savedCount) +
        " virtual active=" + (releasedActive ? "true" : "false"));
    if (restored) forget();
    return restored;
}

}  // namespace orvanta::host
