// Work a component queues for itself: run only while its owner's lifetime token locks, and, from
// another queue, a question put to a queue and waited for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/Executor.h"

namespace orvanta::host {

// Runs `task` with `self` on `executor` while `lifetime` locks; the task holds it meanwhile.
template <class Self>
void postWhileAlive(base::Executor& executor, std::weak_ptr<const void> lifetime, Self& self,
                    std::function<void(Self&)> task) {
    executor.async([lifetime = std::move(lifetime), self = &self, task = std::move(task)] {
        if (const auto alive = lifetime.lock()) task(*self);
    });
}

template <class Self>
void postAfterWhileAlive(base::Executor& executor, base::Micros delay, std::weak_ptr<const void> lifetime, Self& self,
                         std::function<void(Self&)> task) {
    executor.asyncAfter(delay, [lifetime = std::move(lifetime), self = &self, task = std::move(task)] {
        if (const auto alive = lifetime.lock()) task(*self);
    });
}

// From another queue: `question` answered on `queue`; nothing when the queue has stopped.
template <class Question>
auto askQueue(base::Executor& queue, Question&& question) -> std::optional<std::invoke_result_t<Question&>> {
    try {
        return queue.sync(std::forward<Question>(question));
    } catch (const base::ExecutorStopped&) {
        return std::nullopt;
    }
}

}  // namespace orvanta::host
