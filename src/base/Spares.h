// Big buffers let go of, kept for the next user instead of freed: a stream restarted at the same
// size then draws into the memory of the one before and allocates nothing. A few at most, the
// newest kept; any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orvanta::base {

template <class T>
class Spares {
public:
    explicit Spares(std::size_t capacity) : capacity_(capacity) {}

    // The newest spare that `fits`, if any. Those that do not fit go: what they were kept for is
    // no longer asked for.
    template <class Fits>
    std::optional<T> take(Fits fits) {
        std::lock_guard lock(mutex_);
        std::erase_if(kept_, [&](const T& kept) { return !fits(kept); });
        if (kept_.empty()) return std::nullopt;
        std::optional<T> found(std::move(kept_.front()));
        kept_.pop_front();
        return found;
    }

    // The oldest goes beyond the capacity.
    void put(T spare) {
        std::lock_guard lock(mutex_);
        kept_.push_front(std::move(spare));
        while (kept_.size() > capacity_) kept_.pop_back();
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> kept_;
};

}  // namespace orvanta::base
