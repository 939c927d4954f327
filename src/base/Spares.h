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

    // The newest spare that `fits`, if any.
    template <class Fits>
    std::optional<T> take(Fits fits) {
        std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (!fits(*it)) continue;
            std::optional<T> found(std::move(*it));
            kept_.erase(it);
            return found;
        }
        return std::nullopt;
    }

    // The oldest goes beyond the capacity.
    void put(T spare) {
        std::lock_guard lock(mutex_);
        kept_.push_front(std::move(spare));
        while (kept_.size() > capacity_) kept_.pop_back();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> kept_;
};

}  // namespace orvanta::base
