// One display or one window captured as a stream of NV12 frames for the encoder: chooses the
// display (never the host's own virtual displays unless asked for by identifier), sizes the
// picture for the client and the encoder, keeps the blackout covers out of it, and hands the newest
// frame with its presentation time to one handler on the frame queue "zq2.capture.frames": a frame
// the handler has not taken before the next is converted is replaced by it, so a slow encoder never
// works through a queue of stale pictures.
// The owner creates a new Capture for every pipeline start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <expected>
#include "base/DispatchQueue.h"
#include "host/media/CaptureConverter.h"
#include "host/media/CaptureSizing.h"
#include "host/media/PixelBuffer.h"
#include "host/media/WindowCaptureGeometry.h"
#include "host/transport/HostSettingsModel.h"
#include "platform/ScreenSource.h"

namespace orvanta::host {

// What one capture start shows and at which size.
struct CaptureStartOptions {
    std::optional<platform::ShareableWindow> window = std::nullopt;  // captured instead of a display
    double windowScale = 1;
    std::optional<CaptureSize> viewport = std::nullopt;  // the device's, in pixels
    std::optional<std::uint32_t> displayID = std::nullopt;
    bool requireDisplay = false;  // a missing requested display fails instead of falling back
    bool usePixelSize = false;    // at the display's pixels rather than its points
    std::optional<CaptureSize> aspectOutput = std::nullopt;  // the exact output of a display-aspect display
    std::optional<CaptureSize> minimum = std::nullopt;       // a Windows client's screen
    bool operator==(const CaptureStartOptions&) const = default;
};

// What the controller asks of a pipeline run's capture; tests hand it a fake.
class HostCapture {
public:
    using FrameHandler = std::function<void(std::shared_ptr<const PixelBuffer> picture, std::uint64_t ptsMicros)>;

    virtual ~HostCapture() = default;
    virtual bool running() const = 0;
    // A display, rather than a window, is being captured.
    virtual bool capturesDisplay() const = 0;
    // Refreshes which cover windows the capture leaves out, then calls `done`, from any thread.
    virtual void updateOverlayExclusions(std::function<void()> done) = 0;
    // Asynchronous; no frame follows.
    virtual void stop() = 0;
    // Set before start; any thread, with the failure as text.
    virtual void setErrorHandler(std::function<void(std::string message)> handler) = 0;
    // `completion` runs once, from any thread: true when the stream runs, false when it failed
    // (the error handler tells why) or a stop came first.
    virtual void start(const CaptureStartOptions& options, std::function<void(bool started)> completion) = 0;
    // Every frame, on the capture's frame queue; swapped between frames.
    virtual void setFrameHandler(FrameHandler handler) = 0;
    // The current picture once more, within a frame interval, even on a still screen.
    virtual void repeatLastFrame() = 0;
    // Whether a start with `options` would make the picture this running capture makes, so that
    // a new run would change nothing.
    virtual bool sameOutput(const CaptureStartOptions& options) const = 0;
    // The pointer is drawn into the picture (false for a Windows client).
    virtual bool showsCursor() const = 0;
    // After a successful start: the output size and what it shows.
    virtual std::int64_t width() const = 0;
    virtual std::int64_t height() const = 0;
    virtual std::optional<std::uint32_t> capturedDisplayID() const = 0;
    // Where the display lies in a letterboxed picture, in 0...1 of it.
    virtual std::optional<base::Rect> displayContentRect() const = 0;
    virtual std::optional<WindowCaptureGeometry> windowGeometry() const = 0;
};

class Capture final : public HostCapture, public std::enable_shared_from_this<Capture> {
    struct Passkey {};

public:
    using LogSink = std::function<void(std::string_view)>;

    // What a capture needs of its surroundings; everything but `source` has a default.
    struct Environment {
        std::shared_ptr<platform::ScreenSource> source;
        // The blackout covers' window numbers, read under the overlay's lock.
        std::function<std::set<std::uint32_t>()> coverIDs;
        // The window's content area when the window system knows better than its frame.
        std::function<std::optional<base::Rect>(std::uint32_t windowID)> contentBounds;
        AspectOutputSizer aspectSizer;
        LogSink log;
        // Pauses the start task between content fetches; tests pass one that only counts.
        std::function<void(std::chrono::milliseconds)> wait;
        // The picture buffers the captures made from this environment hand on to each other.
        std::shared_ptr<PixelBufferSpares> spares =
            std::make_shared<PixelBufferSpares>(CaptureConverter::kPoolCapacity);
    };

    static constexpr std::string_view kNoDisplayText = "ディスプレイが見つかりません";
    static constexpr std::string_view kNoWindowAreaText = "窓の表示範囲を取得できません";
    static constexpr std::string_view kSnapshotVariable = "ZQ2_DEBUG_SNAPSHOT";

    static std::shared_ptr<Capture> create(DeviceKind kind, Environment environment);
    Capture(Passkey, DeviceKind kind, Environment environment);
    ~Capture() override;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Set by the owner before start; called from the capture's own threads.
    void setErrorHandler(std::function<void(std::string message)> handler) override { onError_ = std::move(handler); }
    // `completion` is called exactly once, from the capture's own thread: true when the stream
    // runs (or already ran), false on failure or when a stop came first.
    void start(const CaptureStartOptions& options, std::function<void(bool started)> completion) override;
    void stop() override;
    // Swapped on the frame queue, so a swap never races a frame being delivered.
    void setFrameHandler(FrameHandler handler) override;
    // Brings the running capture's exclusions up to the current covers, then calls `done`.
    void updateOverlayExclusions(std::function<void()> done) override;
    // Delivers the current picture again: a forced keyframe on a still screen needs a frame.
    void repeatLastFrame() override;
    // Whether a start with `options` would make the picture this running display capture makes:
    // the options differ at most in the viewport, and the display is fitted to the same output.
    bool sameOutput(const CaptureStartOptions& options) const override;

    bool showsCursor() const override { return showsCursor_; }
    bool running() const override { return running_.load(); }
    bool capturesDisplay() const override { return !windowGeometry().has_value(); }
    // Read by the owner after a successful start.
    std::int64_t width() const override;
    std::int64_t height() const override;
    std::optional<std::uint32_t> capturedDisplayID() const override;
    std::optional<base::Rect> displayContentRect() const override;
    std::optional<WindowCaptureGeometry> windowGeometry() const override;
    std::set<std::uint32_t> excludedOverlayIDs() const;

private:
    struct Plan;

    void runStart(const CaptureStartOptions& options, const std::function<void(bool)>& completion);
    std::expected<platform::ShareableContent, std::string> fetchContent();
    std::optional<Plan> planDisplay(const CaptureStartOptions& options, const platform::ShareableContent& content);
    CaptureSizing sizeDisplay(const CaptureStartOptions& options, const platform::ShareableDisplay& display,
                              const CaptureLog& logLine) const;
    std::optional<Plan> planWindow(const CaptureStartOptions& options, const platform::ShareableContent& content);
    std::set<std::uint32_t> currentCovers() const;
    bool startStream(Plan plan);
    void applyOverlayExclusions();
    void handleImage(const platform::ScreenImage& image);
    void handOnNewest();
    void handleStreamStop(std::string why);
    void takeSnapshot(const PixelBuffer& frame);
    void fail(const std::string& text);
    void log(std::string_view line) const;
    void pause(std::chrono::milliseconds duration) const;

    const bool showsCursor_;
    const Environment environment_;
    std::function<void(std::string)> onError_;
    // Stopped in this order by the destructor: stream, control (with a stream being stopped there), frames.
    std::unique_ptr<base::DispatchQueue> frameQueue_;
    std::unique_ptr<base::DispatchQueue> controlQueue_;  // start tasks, filter updates, stream teardown
    FrameHandler onFrame_;                               // frame queue only
    std::mutex mailboxMutex_;
    // The newest converted frame not yet handed on; a hand-on task is queued while there is one.
    std::optional<std::pair<std::shared_ptr<const PixelBuffer>, std::uint64_t>> mailbox_;
    // The latest picture that came before any handler, for a fresh one to replace; frame queue only.
    std::optional<std::pair<std::shared_ptr<const PixelBuffer>, std::uint64_t>> heldFrame_;

    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex mutex_;  // the fields below
    std::unique_ptr<platform::ScreenStream> stream_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::optional<std::uint32_t> capturedDisplayID_;
    std::optional<base::Rect> displayContentRect_;
    std::optional<WindowCaptureGeometry> windowGeometry_;
    std::optional<platform::ShareableDisplay> capturedDisplay_;
    std::optional<CaptureStartOptions> startedWith_;
    std::set<std::uint32_t> excludedOverlayIDs_;
    // Streams handed to the control queue to be stopped there; see the destructor.
    std::vector<std::weak_ptr<platform::ScreenStream>> stopping_;

    // Stream thread only.
    std::unique_ptr<CaptureConverter> converter_;
    base::Rect sourceArea_;       // in the delivered picture's pixels; empty: all of it
    base::Rect destinationArea_;  // in output pixels
    bool snapshotTaken_ = false;
};

}  // namespace orvanta::host
