// The heart of the host: owns the HTTP server, the paired devices, the pairing codes, the sessions
// and the media pipeline, and publishes what the host screens show. All of its state lives on one
// serial queue ("zq2.host"); the published state alone is assigned on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Executor.h"
#include "base/Settings.h"
#include "host/controller/AppsAndWindows.h"
#include "host/controller/ClipboardChannel.h"
#include "host/controller/CursorFeed.h"
#include "host/controller/CursorTicker.h"
#include "host/controller/DisplayAspectFit.h"
#include "host/controller/HostComponents.h"
#include "host/controller/HostControlSeams.h"
#include "host/controller/HostFitState.h"
#include "host/controller/HostPublishedState.h"
#include "host/controller/HostSession.h"
#include "host/controller/HostStatus.h"
#include "host/controller/HousekeepingTicker.h"
#include "host/controller/MediaPipeline.h"
#include "host/controller/MessageDispatch.h"
#include "host/controller/PairingEndpoint.h"
#include "host/controller/PauseControl.h"
#include "host/controller/SessionHub.h"
#include "host/controller/SystemAudio.h"
#include "host/controller/WindowFitter.h"
#include "host/controller/WindowMigration.h"
#include "host/controller/WindowPointer.h"
#include "host/desktop/FitWindows.h"
#include "host/media/AspectDisplayApplication.h"
#include "host/media/Blackout.h"
#include "host/media/VirtualDisplay.h"
#include "host/media/WindowCaptureGeometry.h"
#include "host/transport/DeviceRegistry.h"
#include "host/transport/HTTPServer.h"
#include "host/transport/HostSettingsModel.h"
#include "host/transport/Support.h"
#include "host/transport/WebSocket.h"
#include "platform/ComputerName.h"
#include "platform/ServiceAdvertiser.h"
#include "protocol/ControlMessages.h"

namespace orvanta::host {

// The stored settings the controller starts from.
struct StoredHostSettings {
    static constexpr std::string_view kHighResKey = "highResVirtualDisplay";
    static constexpr std::string_view kBlackoutKey = "lumicrate.hostBlackout";
    static constexpr std::string_view kDeviceNameKey = "tessaril.client.deviceName";

    bool highRes = false;  // false when absent
    bool blackout = true;  // true when nothing is stored
    bool operator==(const StoredHostSettings&) const = default;

    static StoredHostSettings read(const base::Settings& settings);
};

// Everything the controller is created with. The executors and the clock outlive it.
struct HostControllerDependencies {
    base::Executor* queue = nullptr;    // "zq2.host"
    base::Executor* main = nullptr;     // the main thread
    base::Executor* utility = nullptr;  // slow lookups kept off both (the pair link)
    const base::Clock* clock = nullptr;
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<base::Settings> settings;
    std::shared_ptr<platform::ServiceAdvertiser> advertiser;
    HTTPServerOptions serverOptions;
    HostComponents components;
    // The pair link of a displayed code, or nothing; may block for seconds.
    std::function<std::optional<std::string>(const std::string& code)> pairLinkLookup;
    // An environment variable, or nothing when unset.
    std::function<std::optional<std::string>(std::string_view name)> environment;
    std::filesystem::path machineInfo{platform::kMachineInfoPath};
    std::function<void(std::string_view)> log;     // the host log when unset
    std::function<void(std::string)> recordInput;  // the input diagnostic log when unset
    HostControlComponents control;                 // what control messages drive
    // Hands the host's identifier, once read, to whoever must not take this host for another one.
    std::function<void(const std::string& hostId)> announceIdentity;
};

// It answers its components through the requests that span several of them: the session state,
// a session's own requests, the devices' stream feedback, window fit's host, the pipeline's host
// with its view of the displays and of pointer input, and the pause's host.
class HostController final : public std::enable_shared_from_this<HostController>,
                             private SessionState,
                             private SessionRequests,
                             private StreamFeedback,
                             private FitHost,
                             private PipelineHost,
                             private PipelineDisplays,
                             private PipelineInput,
                             private PauseHost,
                             private SessionSteps,
                             private CatalogSessions {
    struct Passkey {};

public:
    static constexpr std::string_view kFallbackName = "Mac";

    // Reads the stored settings and builds the server; nothing listens before start().
    static std::shared_ptr<HostController> create(HostControllerDependencies dependencies);
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Any thread; acts on its first call only. The rest runs on the controller's queue.
    void start();
    // The controller's queue, before the controller goes: a stop ends the session as a detach
    // does, the moved windows put back first, then the displays.
    void stop();
    // Any thread: issues a pairing code and shows it.
    void issueCode();

    // Main thread.
    const std::shared_ptr<HostPublished>& published() const { return status_.published(); }

    // Main thread: the user's blackout and high-resolution preferences.
    void setBlackout(bool enabled);
    void setHighRes(bool on);
    // Any thread: forgets a paired device and closes its connections; `completion` runs on the
    // main thread with whether the device was forgotten.
    void revoke(const std::string& deviceId, std::function<void(bool)> completion);

    // The controller's queue only.
    std::optional<std::uint16_t> loopbackPort() const { return server_->loopbackPort(); }
    std::optional<std::uint16_t> lanPort() const { return server_->lanPort(); }

    HostController(Passkey, HostControllerDependencies dependencies);

private:
    // Construction and publishing.
    void wireCallbacks();
    void installBlackoutHook();
    void startOnQueue();
    void listenFailed(std::string message);
    std::string advertisedName() const;
    void setStatus(std::string text) override { status_.setText(std::move(text)); }
    void publishLinks();
    void log(std::string_view line) const;
    LogFunction logSink() const;
    void recordSessionPhase(std::string_view phase) const;
    std::optional<std::string> environment(std::string_view name) const;
    std::uint64_t now() const { return clock_.uptimeMicros(); }

    // Timers.
    void startTimers();
    bool housekeepingTick(std::int64_t tick);
    bool housekeepingQuiet() const;
    void checkVideoStall(std::uint64_t at);
    void handleStage2Stall();

    // Pairing.
    void wirePairing();

    // Session life cycle.
    void closeController(std::string_view reason);
    void endSession(std::shared_ptr<HostSession> ended, std::optional<std::uint16_t> code,
                    std::string_view reason) override;
    void detachSender();

    base::Executor& queue_;
    base::Executor& main_;
    base::Executor& utility_;
    const base::Clock& clock_;
    HostControllerDependencies dependencies_;
    HostStatus status_{main_};

    std::shared_ptr<HTTPServer> server_;
    std::shared_ptr<DeviceRegistry> registry_;
    std::shared_ptr<PairingEndpoint> pairing_;
    std::shared_ptr<HostVideoSender> sender_;
    // The sessions are the hub's; the other concerns read them there.
    std::shared_ptr<SessionHub> sessions_ = std::make_shared<SessionHub>(queue_, clock_, registry_, logSink());
    std::shared_ptr<HostInput> input_;
    // Pause, unlock and the blackout covers.
    std::shared_ptr<PauseControl> pause_ = makePauseControl();
    std::uint64_t selectionGeneration_ = 0;
    // Pointer input across picture changes, the cursor last sent and the pointer's delay.
    WindowPointer pointer_;
    std::shared_ptr<DualCaptureTest> dualTest_;
    std::atomic<bool> started_ = false;
    std::shared_ptr<CursorTicker> cursorTicker_ =
        std::make_shared<CursorTicker>(queue_, clock_, dependencies_.control.pointerWatch);
    std::shared_ptr<HousekeepingTicker> housekeeping_ = std::make_shared<HousekeepingTicker>(queue_, clock_);

    // Control connections and sessions: the hub keeps them; what a session's start, resume, detach
    // and end do across the host is ordered here (SessionSteps).
    void wireSessions();
    void hello(const std::shared_ptr<HostSession>& session, const protocol::Hello& hello) override;
    void unlock(const std::string& password) override { pause_->unlock(password); }
    void sessionStarting(const DeviceRecord& record) override;
    void sessionStarted(const std::shared_ptr<HostSession>& session) override;
    void resumeSession(const std::shared_ptr<HostSession>& current, const std::shared_ptr<BusyWaiter>& waiter) override;
    void detachSession(const std::shared_ptr<HostSession>& session) override;
    void controllerJoined(const std::string& deviceId) override;
    void controllerEnded(const std::string& deviceId) override;
    // The message dispatch, wired in HostControllerDispatch.cpp.
    void wireDispatch();
    std::unique_ptr<MessageDispatch> dispatch_;

    // Pause, unlock and the blackout covers, wired in HostControllerPause.cpp: what a pause stops
    // and a resume restarts across the host is ordered there.
    std::shared_ptr<PauseControl> makePauseControl() const;
    // PauseHost.
    void pauseConcerns() override;
    void resumeConcerns() override;
    void notify(const protocol::Notice& notice) override;
    BlackoutSessionPhase sessionPhase() const override;
    void revokeOnQueue(const std::string& deviceId, const std::function<void(bool)>& completion);

    // The control components, wired in HostControllerControl.cpp, with what the lists read of the
    // sessions (CatalogSessions).
    void wireApps();
    bool mayUseCatalog(const WebSocketConnection& socket) const override;
    bool servesControl(const WebSocketConnection& socket) const override;
    std::optional<FitViewport> viewport() const override;
    void wireClipboard();
    std::shared_ptr<AppsAndWindows> appsAndWindows_;
    std::shared_ptr<ClipboardChannel> clipboardChannel_;

    // Video channel and pipeline: the component runs them; the coordinator answers what it asks.
    void wirePipeline();
    std::shared_ptr<MediaPipeline> pipeline_ =
        std::make_shared<MediaPipeline>(queue_, clock_, logSink(),
                                        MediaPipeline::Media{.media = dependencies_.components.media,
                                                             .encoderQueue = dependencies_.components.encoderQueue,
                                                             .sender = dependencies_.components.sender});

    // Shared by the pipeline, audio, window fit and display aspect fit. Each concern's operations
    // live in its own file: MediaPipeline, SystemAudio, WindowFitter, DisplayAspectFit (with the
    // virtual display) and WindowMigration.
    void refreshAudio() override;
    // StreamFeedback.
    bool ackReceived(std::uint16_t gen, std::uint32_t seq) override { return sender_->ackReceived(gen, seq); }
    void firstFrameShown(std::uint16_t gen) override;
    void setBaseRTT(std::uint64_t micros) override { sender_->setBaseRTTMicros(micros); }
    void forceKeyframe() override { pipeline_->forceKeyframe(); }
    std::optional<protocol::AudioFormat> audioOffer(const HostSession& session);
    void applyHighRes(bool on);

    // Window fit, display aspect fit and window migration, connected to one another and to the
    // session state, the fit's host and the pipeline.
    void wireFit();
    WindowFitter windowFitter_{queue_, clock_, dependencies_.components.fitWindows, logSink()};
    DisplayAspectFit aspectFit_{queue_,
                                clock_,
                                dependencies_.components.displays,
                                dependencies_.components.input,
                                dependencies_.components.virtualDisplaysAvailable,
                                logSink()};
    WindowMigration migration_{queue_, clock_, dependencies_.components.aspectWindows, logSink()};

    // SessionState.
    std::shared_ptr<HostSession> mainSession() const override { return sessions_->session(); }
    bool paused() const override { return pause_->paused(); }
    // FitHost. Pointer input's mapping onto the picture is shared by the pipeline and window fit.
    std::optional<FitSession> fitSession() const override;
    bool holdWhilePaused() override;
    std::uint64_t selection() const override { return selectionGeneration_; }
    std::uint64_t nextSelection() override { return ++selectionGeneration_; }
    void beginPointerChange() override;
    void updateInputMapping(const std::function<void(InputMapping&)>& change) override;
    void needsAccessibility() override { dispatch_->inputResult(InputResult::needsAccessibility); }
    void sendWindowState(const protocol::WindowState& state) override;
    // PipelineHost.
    void publishCaptureFailed(bool failed) override;
    void videoChanged() override { refreshAudio(); }
    void frameSent() override { housekeeping_->wake(); }
    void cursorStreamStarted() override { cursorTicker_->wake(); }
    // PipelineDisplays.
    PipelineAspect aspect() const override;
    bool highRes() const override { return aspectFit_.highRes(); }
    std::uint32_t physicalCaptureDisplayID() const override { return aspectFit_.physicalCaptureDisplayID(); }
    void migrateWindows() override { migration_.migrate(); }
    // PipelineInput.
    bool pointerReady() const override { return pointer_.ready(); }
    void awaitFrame(std::uint16_t generation) override { pointer_.awaitFrame(generation); }

    // System audio.
    std::shared_ptr<SystemAudio> audio_;
    void wireSystemAudio();
    bool audioWanted() const;

    // Declared last: it reads the components above.
    CursorFeed cursorFeed_{{.state = this,
                            .sessions = sessions_.get(),
                            .pipeline = pipeline_.get(),
                            .pointer = &pointer_,
                            .ticker = cursorTicker_.get(),
                            .input = input_},
                           logSink()};
};

}  // namespace orvanta::host
