// When a screen stream that draws the pointer in asks the server where the pointer is. It asks at
// most at the frame rate. With XInput's raw motion news it asks at that rate after news, and
// slowly without, for the moves that bring none (a warp by another program); without the news, at
// the frame rate while the pointer moves and slowly once it has been still for a second. Either
// way a still desktop costs next to nothing. Private to this folder.
#pragma once

#include <algorithm>
#include <cstdint>

namespace orvanta::platform::x11 {

struct PointerPolling {
    static constexpr std::uint64_t kPollMicros = 16'000;
    static constexpr std::uint64_t kStillPollMicros = 100'000;
    static constexpr std::uint64_t kStillAfterMicros = 1'000'000;

    bool watched = false;  // raw motion news come
    bool news = true;      // the pointer moved since it was last asked for (or was never asked)
    std::uint64_t checkedAt = 0;
    std::uint64_t movedAt = 0;

    // When the pointer is next asked for, with `slowCheckAt` the stream's next slow check.
    constexpr std::uint64_t nextLook(std::uint64_t now, std::uint64_t slowCheckAt) const {
        if (watched) return news ? checkedAt + kPollMicros : std::min(checkedAt + kStillPollMicros, slowCheckAt);
        const bool still = now - movedAt >= kStillAfterMicros;
        return checkedAt + (still ? kStillPollMicros : kPollMicros);
    }
};

// Microseconds from `now` until `at`; none once it is due.
constexpr std::uint64_t microsUntil(std::uint64_t at, std::uint64_t now) { return at > now ? at - now : 0; }

}  // namespace orvanta::platform::x11
