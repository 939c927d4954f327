// Counts the calls a handler heard from another thread; waits are bounded only so that a broken
// notifier cannot hang the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orvanta::testing {

class HeardNews {
public:
    std::function<void()> handler() {
        return [this] {
            std::lock_guard guard(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    bool waitFor(int count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard guard(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace orvanta::testing
