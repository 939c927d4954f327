// A pointer watch whose news the test brings.
#pragma once

#include <functional>
#include <utility>

#include "platform/PointerWatch.h"

namespace orvanta::testing {

class FakePointerWatch final : public platform::PointerWatch {
public:
    bool notifyOnce(std::function<void()> onNews) override {
        if (!available) return false;
        ++asked;
        waiting_ = std::move(onNews);
        return true;
    }
    void cancel() override { waiting_ = nullptr; }

    // The pointer moved: the waiting handler, if any, hears it.
    void move() {
        if (auto handler = std::exchange(waiting_, nullptr)) handler();
    }
    bool waiting() const { return static_cast<bool>(waiting_); }

    bool available = true;
    int asked = 0;

private:
    std::function<void()> waiting_;
};

}  // namespace orvanta::testing
