// The physical display arrangement around the host's virtual display: saved before the first
// creation (as the connection found it, while a session holds one), the virtual display promoted
// to main display and demoted, and after a release the saved arrangement verified and put back.
// While the main display changes, and for a moment after, video stalls are not the encoder's. It
// runs on the controller's queue; looks at the main display block it briefly.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "base/Clock.h"
#include "host/desktop/WindowOwner.h"
#include "host/media/VirtualDisplay.h"

namespace orvanta::host {

// What the arrangement tells its owner while it moves displays.
class ArrangementChanges {
public:
    // The main display is about to move away from `physicalID`.
    virtual void mainDisplayMoving(std::uint32_t physicalID) = 0;
    // The displays were moved (or put back after a failed move): a capture of a whole display
    // starts again.
    virtual void arrangementChanged(std::string_view reason) = 0;

protected:
    ~ArrangementChanges() = default;
};

class DisplayArrangement {
public:
    static constexpr int kMainDisplayPolls = 10;
    static constexpr base::Micros kMainDisplayPollInterval{50'000};
    static constexpr std::uint64_t kGraceMicros = 3'000'000;

    // Without `displays` there is nothing to arrange.
    DisplayArrangement(const base::Clock& clock, std::shared_ptr<HostDisplays> displays, LogFunction log,
                       ArrangementChanges& changes);

    // The display `id` as the system lists it now.
    std::optional<HostDisplay> display(std::uint32_t id) const;
    std::uint32_t mainDisplayID() const;
    // The physical display capture and input fall back to: the saved main, else the main display
    // when physical, else the first physical one; 0 when none.
    std::uint32_t physicalCaptureDisplayID() const;

    // At an authenticated hello, the arrangement as the connection found it; forgotten at its end.
    void snapshotConnection();
    void forgetConnection() { connectionLayout_.reset(); }
    // Before a creation: the arrangement to put back, the connection's when `forSession`.
    void rememberBeforeCreation(bool forSession);
    bool saved() const { return physicalMainID_.has_value(); }
    std::optional<platform::Point> savedOrigin(std::uint32_t displayID) const;

    // A new attempt to make `display` the main display; whether it is main now.
    bool promote(const VirtualDisplay* display);
    // Puts the saved arrangement back when `display` was promoted or is main.
    void demote(const VirtualDisplay* display);
    // Promoted, and still the main display.
    bool promoted(const VirtualDisplay* display) const;

    // After `released` went: puts the saved arrangement back where it differs. Nothing while it is
    // not restored and `mayRetry`; else whether it is restored, once logged.
    std::optional<bool> verifyAfterRelease(std::optional<std::uint32_t> released, bool mayRetry);

    std::optional<std::uint64_t> stallGraceUntil() const { return stallGraceUntil_; }
    void endStallGrace() { stallGraceUntil_.reset(); }

    // The origins that put the virtual display at (0, 0), left of the others as they stood.
    static std::optional<DisplayOrigins> promotionOrigins(const DisplayOrigins& displays, std::uint32_t virtualID,
                                                          double width, std::uint32_t mainID);

private:
    struct Layout {
        std::uint32_t main = 0;
        DisplayOrigins origins;
        bool operator==(const Layout&) const = default;
    };
    static constexpr std::uint64_t kGraceHeld = std::numeric_limits<std::uint64_t>::max();

    void log(std::string_view line) const { log_(line); }
    std::optional<Layout> currentPhysicalLayout() const;
    bool applyOrigins(const DisplayOrigins& origins);
    bool waitForMainDisplay(std::uint32_t expected);
    void endGraceSoon() { stallGraceUntil_ = clock_.uptimeMicros() + kGraceMicros; }
    void forget();

    const base::Clock& clock_;
    std::shared_ptr<HostDisplays> displays_;
    LogFunction log_;
    ArrangementChanges& changes_;
    std::optional<std::uint32_t> physicalMainID_;
    DisplayOrigins savedOrigins_;
    std::optional<Layout> connectionLayout_;
    bool promoted_ = false;
    int promotionAttempts_ = 0;
    std::optional<std::uint64_t> stallGraceUntil_;
};

}  // namespace orvanta::host
