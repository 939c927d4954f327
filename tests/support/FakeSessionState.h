// Lock and display-sleep answers that a test sets.
#pragma once

#include "platform/SessionState.h"

namespace orvanta::testing {

class FakeSessionState final : public platform::SessionState, public platform::DisplaySleep {
public:
    std::optional<bool> screenLocked() override { return locked; }
    std::optional<bool> displayAsleep() override { return asleep; }
    bool wakeDisplay() override {
        const bool was = asleep == true;
        asleep = false;
        return was;
    }

    // Watched only when the test says the display gives news; the test calls `onNews` itself.
    bool watch(std::function<void()> handler) override {
        if (!givesNews) return false;
        onNews = std::move(handler);
        return true;
    }

    std::optional<bool> locked = false;
    std::optional<bool> asleep = false;
    bool givesNews = false;
    std::function<void()> onNews;
};

}  // namespace orvanta::testing
