// Window migration: the windows display aspect fit moves onto its virtual display, those opened
// there evacuated at release, and all of them put back and verified. It runs on the controller's
// queue; the window work runs on the window queue and asks the controller's queue, synchronously,
// before each step whether it is still wanted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/Clock.h"
#include "base/Executor.h"
#include "host/controller/FitInterfaces.h"
#include "host/controller/HostFitState.h"
#include "host/controller/HostSession.h"
#include "host/desktop/AspectFramesWriter.h"
#include "host/desktop/AspectWindows.h"
#include "host/media/AspectDisplayApplication.h"

namespace orvanta::host {

class WindowMigration final : public WindowSweep, public DisplayWorkAreas {
public:
    using Records = std::map<std::uint32_t, AspectRestoreRecord>;
    static constexpr double kMenuBarPoints = 28;
    static constexpr base::Micros kMoveConfirmDelay{120'000};
    static constexpr std::int64_t kRestoreCheckDelaysMs[] = {300, 600, 1000, 1500};
    static constexpr int kRestoreLastAttempt = 4;

    // A copy of `log` outlives the component in a write still queued.
    WindowMigration(base::Executor& queue, const base::Clock& clock, std::shared_ptr<HostAspectWindows> windows,
                    LogFunction log);

    // What the neighbours need alive: queued work runs only while it lives, and holds it.
    void setLifetime(std::weak_ptr<const void> lifetime) { lifetime_ = std::move(lifetime); }
    // What migration asks of the rest of the host, each outliving it; set before the first sweep.
    void connect(SessionState& state, VirtualDisplayArrangement& display, FittedWindowOrigins& fit,
                 PipelineControl& pipeline);

    // The sweep: promotes the virtual display, selects its capture and moves the physical
    // windows onto it, when display aspect fit holds.
    void migrate() override;
    // Before a creation and before each promotion attempt: records the frames to restore.
    void rememberFrames() override;
    // At hello: the windows as the session finds them; the session's end forgets them.
    void snapshotConnectionFrames();
    void forgetConnectionFrames() { connectionFrames_.reset(); }
    const std::optional<std::map<std::uint32_t, AspectWindow>>& connectionFrames() const { return connectionFrames_; }
    // At release: windows opened on the virtual display join the records, then every recorded
    // window goes back and is checked until it is where it was.
    void restore(bool replacingAspectDisplay) override;
    // The process is about to end: the windows put back are checked now rather than after the
    // usual delays, so that their frames leave the disk with them; what is not back stays there
    // for the next start.
    void checkRestoreBeforeExit();
    const Records& records() const { return records_; }
    bool holdsWindows() const override { return !records_.empty(); }
    // The aspect display's application, which the pipeline also reads.
    const std::shared_ptr<AspectDisplayApplication>& application() const { return application_; }
    // A display's usable rectangle: its area less a panel across the top, or, when asked, less
    // panels on any side.
    std::optional<base::Rect> visibleBounds(std::uint32_t displayID, bool includeDockOnly) const override;

    // Where a window lands on the target display, and where an evacuated one lands back.
    static base::Rect migrationFrame(const base::Rect& window, const base::Rect& source, const base::Rect& target);
    static platform::Point evacuationOrigin(const base::Rect& window, const base::Rect& source,
                                            const base::Rect& target);

private:
    struct PhysicalScreen {
        base::Rect bounds;
        platform::Point savedOrigin;  // in the saved arrangement, else the current origin
        bool operator==(const PhysicalScreen&) const = default;
    };
    struct MoveBatch;
    using RecordIDs = std::vector<std::uint32_t>;

    // Runs `task` on `executor` while the component and its owner live.
    void post(base::Executor& executor, std::function<void(WindowMigration&)> task);
    void postAfter(base::Executor& executor, base::Micros delay, std::function<void(WindowMigration&)> task);
    void log(std::string_view line) const { log_(line); }

    void rememberFrame(const AspectWindow& window);
    std::optional<std::map<std::uint32_t, AspectWindow>> physicalWindowFrames();
    std::vector<PhysicalScreen> physicalScreens();
    static const PhysicalScreen* screenUnder(const std::vector<PhysicalScreen>& screens, const base::Rect& frame);
    static AspectWindow inSavedArrangement(AspectWindow window, const PhysicalScreen& screen);
    void cancelRestoreRetries();
    void persistRecords();
    void moveWindows(std::function<void()> done);
    bool batchCurrent(const MoveBatch& batch) const;
    bool hop(const std::function<bool()>& step);
    // From the window queue: whether the batch still holds, and a step run only while it does.
    bool batchStillCurrent(const MoveBatch& batch);
    void whileBatchCurrent(const MoveBatch& batch, const std::function<void()>& step);
    void moveNextWindow(const std::shared_ptr<MoveBatch>& batch);
    bool resolveForMove(const MoveBatch& batch, const AspectWindow& window, AppWindow& element);
    std::optional<base::Rect> destination(const MoveBatch& batch, const AspectWindow& window, const AppWindow& element);
    // Where a moved window landed, or why the move failed.
    using MoveOutcome = std::variant<base::Rect, AspectMoveFailure>;
    std::optional<base::Rect> arrivedOnVirtualDisplay(const MoveBatch& batch, const AspectWindow& window);
    void bookMove(const std::shared_ptr<MoveBatch>& batch, const AspectWindow& window, const MoveOutcome& outcome);
    std::optional<base::Rect> evacuationBounds(std::uint32_t displayID, bool virtualDisplay);
    void recordWindowsToEvacuate(std::uint32_t virtualDisplayID, std::uint32_t physicalID, bool replacingAspectDisplay);
    void evacuateKnownWindows();
    void scheduleRestoreCheck(RecordIDs ids, std::uint64_t generation, int attempt);
    void runRestoreCheck(const RecordIDs& ids, std::uint64_t generation, int attempt);
    void checkRestoredWindows(const std::vector<AspectRestoreRecord>& records, std::uint64_t generation, int attempt,
                              std::uint64_t fitGeneration, bool beforeExit);
    std::optional<std::string> retryRestore(const AspectRestoreRecord& record, const std::optional<AspectWindow>& live,
                                            const std::function<bool()>& isCurrent, std::uint64_t fitGeneration);
    void finishRestoreCheck(const RecordIDs& settled, RecordIDs kept, std::uint64_t generation, int attempt);

    base::Executor& queue_;
    const base::Clock& clock_;
    std::shared_ptr<HostAspectWindows> windows_;
    LogFunction log_;
    std::shared_ptr<AspectFramesWriter> framesWriter_;
    std::weak_ptr<const void> lifetime_;
    SessionState* state_ = nullptr;
    VirtualDisplayArrangement* display_ = nullptr;
    FittedWindowOrigins* fit_ = nullptr;
    PipelineControl* pipeline_ = nullptr;
    std::shared_ptr<AspectDisplayApplication> application_;
    std::optional<std::map<std::uint32_t, AspectWindow>> connectionFrames_;  // the windows as the session found them
    Records records_;
    std::uint64_t generation_ = 0;
    std::optional<std::uint64_t> restoreRetryGeneration_;
};

}  // namespace orvanta::host
