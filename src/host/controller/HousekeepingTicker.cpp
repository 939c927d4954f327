#include "host/controller/HousekeepingTicker.h"

#include <algorithm>
#include <utility>

namespace orvanta::host {
namespace {

constexpr std::uint64_t kIntervalMicros = HousekeepingTicker::kInterval.count();

// The first point after `number` that ends a second: 3, 7, 11, ...
std::int64_t nextSecondAfter(std::int64_t number) {
    const std::int64_t perSecond = HousekeepingTicker::kTicksPerSecond;
    return ((number + 1) / perSecond + 1) * perSecond - 1;
}

}  // namespace

void HousekeepingTicker::start(Tick tick) {
    tick_ = std::move(tick);
    origin_ = clock_.uptimeMicros();
    ran_ = -1;
    schedule(0);
}

std::uint64_t HousekeepingTicker::dueAt(std::int64_t number) const {
    return origin_ + static_cast<std::uint64_t>(number + 1) * kIntervalMicros;
}

// A queue running late skips the points it missed rather than running them in a burst.
std::int64_t HousekeepingTicker::nextPointFrom(std::int64_t number) const {
    const std::uint64_t now = clock_.uptimeMicros();
    const auto firstAhead = static_cast<std::int64_t>((std::max(now, origin_) - origin_) / kIntervalMicros);
    return std::max(number, firstAhead);
}

void HousekeepingTicker::schedule(std::int64_t number) {
    timer_.cancel();
    const std::uint64_t now = clock_.uptimeMicros();
    const std::uint64_t due = dueAt(number);
    const base::Micros delay(due > now ? due - now : 0);
    timer_ = queue_.asyncAfter(delay, [weak = weak_from_this(), number] {
        if (auto self = weak.lock()) self->run(number);
    });
}

void HousekeepingTicker::run(std::int64_t number) {
    ran_ = number;
    sleeping_ = tick_(number);
    schedule(nextPointFrom(sleeping_ ? nextSecondAfter(number) : number + 1));
}

void HousekeepingTicker::wake() {
    if (!sleeping_) return;
    sleeping_ = false;
    schedule(nextPointFrom(ran_ + 1));
}

}  // namespace orvanta::host
