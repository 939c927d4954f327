// Displays that exist only in software, shaped to a client's viewport: their sizes (pure
// functions) and their creation, mode selection, placement and release through the platform; and
// the arrangement of every display, as display aspect fit asks for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Executor.h"
#include "platform/DisplayConfiguration.h"
#include "platform/VirtualDisplayFactory.h"
#include "platform/WindowSystem.h"

namespace orvanta::host {

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string text() const;
    bool operator==(const PixelSize&) const = default;
};

struct DisplaySize {
    PixelSize pixels;                       // the mode
    bool hiDPI = false;                     // a 2x mode: points are half the pixels
    PixelSize descriptorPixels;             // the largest size the display is made for
    std::optional<PixelSize> outputPixels;  // the encoded picture for display aspect fit; makes modes strict
    bool operator==(const DisplaySize&) const = default;
};

struct DisplayOrigin {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const DisplayOrigin&) const = default;
};

class VirtualDisplay final {
public:
    VirtualDisplay(std::uint32_t id, DisplaySize madeSize, DisplayOrigin placedAt)
        : displayID(id), size(madeSize), origin(placedAt) {}

    const std::uint32_t displayID;
    const DisplaySize size;
    const DisplayOrigin origin;

    static constexpr std::string_view kName = "Orvanta 仮想ディスプレイ";

    // The display for a client viewport of the given aspect at a user scale (0.1 ... 2), at least
    // `minimum` where the limits allow; none for an empty viewport.
    static std::optional<DisplaySize> aspectDisplaySize(std::int64_t width, std::int64_t height, double scale,
                                                        std::optional<PixelSize> minimum);
    // A size at the viewport's aspect that fills the main display's pixels; none for an empty viewport.
    static std::optional<PixelSize> pixelSize(std::int64_t viewportWidth, std::int64_t viewportHeight,
                                              PixelSize mainPixels);
};

// One active display, in global coordinates (origin at the top left of the main display).
struct HostDisplay {
    std::uint32_t id = 0;
    base::Rect bounds;
    PixelSize pixels;         // its current mode; 0x0 when the mode cannot be read
    bool ownVirtual = false;  // one of the host's own virtual displays
    bool operator==(const HostDisplay&) const = default;
};

// Display origins in list order, as an arrangement is saved and applied.
using DisplayOrigins = std::vector<std::pair<std::uint32_t, platform::Point>>;

using platform::DisplayConfigurationError;

// What display aspect fit and the virtual display need of the display system: the active displays
// and which one is main, moving displays' origins together, and making and releasing the one
// virtual display on its own queue. Tests hand the controller a fake.
class HostDisplays {
public:
    virtual ~HostDisplays() = default;

    // Whether this system can make virtual displays at all.
    virtual bool virtualDisplaysAvailable() = 0;
    // The active displays in the system's order; empty when the list cannot be read.
    virtual std::vector<HostDisplay> activeDisplays() = 0;
    // The main display (the one at the origin, which the menu bar and new windows go to); 0 when none.
    virtual std::uint32_t mainDisplayID() = 0;
    // Moves every listed display to its origin in one configuration for the login session; the
    // display placed at (0, 0) becomes main. A failure leaves the arrangement as the system left it.
    virtual std::expected<void, DisplayConfigurationError> applyOrigins(
        const std::vector<platform::DisplayPlacement>& origins) = 0;
    // Blocks the calling queue between two looks at the main display.
    virtual void waitForMainDisplay(base::Micros delay) = 0;

    // The queue "zq2.vdisplay": creation runs on it, release and the check after it are queued on it.
    virtual base::Executor& displayQueue() = 0;
    // Blocks; call it on displayQueue(). None on any failure, logged by the display service.
    virtual std::shared_ptr<VirtualDisplay> create(const DisplaySize& size) = 0;
    // Removes the display asynchronously on displayQueue().
    virtual void release(std::shared_ptr<VirtualDisplay> display) = 0;
};

// Creates and releases virtual displays on the queue "zq2.vdisplay" (`queue`); the arrangement is
// `arrangement`'s.
class VirtualDisplayService final : public HostDisplays {
public:
    using LogFn = std::function<void(std::string_view)>;
    using SleepFn = std::function<void(std::chrono::milliseconds)>;

    // `sleep` waits between mode selection attempts; by default it blocks the calling thread.
    // `factory` outlives every task of `queue`, `queue` the service.
    VirtualDisplayService(platform::VirtualDisplayFactory& factory,
                          std::shared_ptr<platform::DisplayConfiguration> arrangement, base::Executor& queue,
                          LogFn log = {}, SleepFn sleep = {});

    bool isAvailable() const { return available_; }
    bool virtualDisplaysAvailable() override { return available_; }
    // Blocks for up to about a second; call it on `queue`. None on any failure, with one log line.
    std::shared_ptr<VirtualDisplay> create(const DisplaySize& size) override;
    // Removes the display asynchronously on `queue`, even when the service is gone by then.
    void release(std::shared_ptr<VirtualDisplay> display) override;
    base::Executor& displayQueue() override { return queue_; }

    std::vector<HostDisplay> activeDisplays() override;
    std::uint32_t mainDisplayID() override { return arrangement_->mainDisplay(); }
    std::expected<void, DisplayConfigurationError> applyOrigins(
        const std::vector<platform::DisplayPlacement>& origins) override {
        return arrangement_->setOrigins(origins);
    }
    void waitForMainDisplay(base::Micros delay) override;

    static constexpr int kModeAttempts = 10;
    static constexpr std::chrono::milliseconds kModeRetryDelay{100};

private:
    std::string unavailableLine() const;
    bool selectMode(std::uint32_t id, const DisplaySize& size);
    void placeRightOfMain(std::uint32_t id);

    platform::VirtualDisplayFactory& factory_;
    const std::shared_ptr<platform::DisplayConfiguration> arrangement_;
    base::Executor& queue_;
    LogFn log_;
    SleepFn sleep_;
    bool available_;
};

}  // namespace orvanta::host
