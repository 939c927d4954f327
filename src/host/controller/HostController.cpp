// Construction, the wiring of the components' callbacks, start-up and publishing.
#include "host/controller/HostController.h"

#include <stdexcept>

#include "base/PrivateFile.h"
#include "base/Url.h"
#include "host/media/BlackoutDebugSnapshot.h"
#include "host/transport/Support.h"

namespace orvanta::host {
namespace {

constexpr std::string_view kSimulateLockVariable = "ZQ2_DEBUG_SIMULATE_LOCK";
constexpr std::string_view kPairFileVariable = "ZQ2_DEBUG_PAIR_FILE";

// A stored value read as a boolean the way the settings' owners wrote it: a bool, or a number.
std::optional<bool> storedFlag(const base::Settings& settings, std::string_view key) {
    auto stored = settings.value(key);
    if (!stored) return std::nullopt;
    if (const auto* flag = stored->get<bool>()) return *flag;
    if (const auto* number = stored->get<std::int64_t>()) return *number != 0;
    if (const auto* number = stored->get<double>()) return *number != 0;
    return false;
}

// The debug hooks, each switched on by an environment variable.

void simulateLockIfRequested(const std::optional<std::string>& password, const HostComponents& components,
                             base::Executor& main, PauseControl& pause, const LogFunction& log) {
    const auto& simulated = components.simulatedUnlock;
    if (!password || password->empty() || !simulated) return;
    // Keyboard layouts are read on the main thread, which may already have stopped for shutdown.
    try {
        pause.simulateLock(main.sync([&] { return simulated(*password); }));
    } catch (const base::ExecutorStopped&) {
        return;
    }
    log("debug simulate-lock enabled (no real keystrokes)");
}

void installBlackoutSnapshotIfRequested(const std::optional<std::string>& prefix, const HostComponents& components,
                                        const LogFunction& log) {
    const auto& install = components.blackoutSnapshot;
    if (!prefix || prefix->empty() || !install) return;
    log("debug blackout snapshot enabled");
    install(*prefix);
}

std::shared_ptr<DualCaptureTest> startDualCaptureTestIfRequested(const std::optional<std::string>& flag,
                                                                 const HostComponents& components) {
    const auto& make = components.dualCaptureTest;
    if (flag != "1" || !make) return nullptr;
    auto test = make();
    if (test) test->run();
    return test;
}

// The file holds a live pairing code, so it is private to the user, and it is reported only once
// it is really there.
void writeDebugPairCode(const std::optional<std::string>& path, PairingEndpoint& pairing, const LogFunction& log) {
    if (!path || path->empty()) return;
    const PairingCode code = pairing.issueUnshown();
    if (auto written = base::writePrivateFile(*path, code.display()); !written) {
        log("debug pairing code not written: " + written.error().description());
        return;
    }
    log("debug pairing code written to file");
}

}  // namespace

StoredHostSettings StoredHostSettings::read(const base::Settings& settings) {
    return {.highRes = storedFlag(settings, kHighResKey).value_or(false),
            .blackout = storedFlag(settings, kBlackoutKey).value_or(true)};
}

std::shared_ptr<HostController> HostController::create(HostControllerDependencies dependencies) {
    if (!dependencies.queue || !dependencies.main || !dependencies.utility || !dependencies.clock ||
        !dependencies.registry || !dependencies.settings || !dependencies.advertiser ||
        !dependencies.components.sender) {
        throw std::invalid_argument(
            "HostController needs its queues, clock, registry, settings, advertiser and sender");
    }
    auto controller = std::make_shared<HostController>(Passkey{}, std::move(dependencies));
    controller->wireCallbacks();
    controller->pause_->connect(*controller);
    controller->wireApps();
    controller->wireClipboard();
    controller->wireDispatch();
    controller->wirePairing();
    controller->wireSessions();
    controller->wireFit();
    controller->wireSystemAudio();
    controller->wirePipeline();
    controller->installBlackoutHook();
    installBlackoutSnapshotIfRequested(controller->environment(BlackoutDebugSnapshot::kVariable),
                                       controller->dependencies_.components, controller->logSink());
    return controller;
}

HostController::HostController(Passkey, HostControllerDependencies dependencies)
    : queue_(*dependencies.queue),
      main_(*dependencies.main),
      utility_(*dependencies.utility),
      clock_(*dependencies.clock),
      dependencies_(std::move(dependencies)),
      registry_(dependencies_.registry),
      sender_(dependencies_.components.sender),
      input_(dependencies_.components.input) {
    const auto stored = StoredHostSettings::read(*dependencies_.settings);
    aspectFit_.setHighRes(stored.highRes && dependencies_.components.virtualDisplaysAvailable);
    server_ = HTTPServer::create(queue_, dependencies_.advertiser, dependencies_.serverOptions);
    if (registry_->lastError()) log("registry load error: " + *registry_->lastError());
    if (dependencies_.announceIdentity) dependencies_.announceIdentity(registry_->hostId());
    // Made on the main thread before the screens exist; they start from this state.
    status_.seed([highRes = stored.highRes, available = dependencies_.components.virtualDisplaysAvailable,
                  blackout = stored.blackout, devices = registry_->devices()](HostPublishedState& state) {
        state.highResEnabled = highRes;
        state.highResAvailable = available;
        state.blackoutEnabled = blackout;
        state.devices = devices;
    });
}

// Timers and connections are left to run out: the controller lives as long as the process.
HostController::~HostController() = default;

void HostController::wireCallbacks() {
    std::weak_ptr<HostController> weak = weak_from_this();
    sender_->onForceKeyframe = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.async([weak] {
            if (auto alive = weak.lock()) alive->pipeline_->forceKeyframe();
        });
    };
    sender_->onStage2Stall = [weak] {
        if (auto self = weak.lock()) self->handleStage2Stall();
    };
    server_->clipboardAvailable = [weak](HTTPServer::ClipboardAnswer reply) {
        if (auto self = weak.lock()) self->clipboardChannel_->answerAvailable(std::move(reply));
    };
    server_->onReady = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->status_.listenReady();
        self->log("server ready on 127.0.0.1:" + std::to_string(self->loopbackPort().value_or(0)));
    };
    server_->onFailure = [weak](std::string message) {
        if (auto self = weak.lock()) self->listenFailed(std::move(message));
    };
    server_->onBonjourPolicyDenied = [weak](bool denied) {
        auto self = weak.lock();
        if (!self) return;
        self->status_.publish([denied](HostPublishedState& state) { state.bonjourPolicyDenied = denied; });
    };
    server_->onVideo = [weak](UpgradedSocket socket, base::Bytes leftover, HTTPRequest) {
        if (auto self = weak.lock()) self->pipeline_->acceptVideo(std::move(socket), std::move(leftover));
    };
}

// The pipeline lives as long as the controller; its late hops keep the controller alive while they run.
void HostController::wirePipeline() {
    pipeline_->setLifetime(weak_from_this());
    pipeline_->connect(*this, *this, windowFitter_, *this, *this);
}

// The three desktop concerns ask one another directly; all three live as long as the controller.
void HostController::wireFit() {
    // The fit's late hops keep the controller alive while they run.
    windowFitter_.setLifetime(std::shared_ptr<WindowFitter>(shared_from_this(), &windowFitter_));
    windowFitter_.connect(*this, aspectFit_, migration_, *pipeline_);
    aspectFit_.setLifetime(weak_from_this());
    aspectFit_.connect(*this, windowFitter_, migration_, *pipeline_);
    migration_.setLifetime(weak_from_this());
    migration_.connect(*this, aspectFit_, windowFitter_, *pipeline_);
}

void HostController::wirePairing() {
    pairing_ = std::make_shared<PairingEndpoint>(PairingEndpoint::Dependencies{
        .queue = &queue_,
        .main = &main_,
        .utility = &utility_,
        .clock = &clock_,
        .registry = registry_,
        .published = status_.published(),
        .pairLinkLookup = dependencies_.pairLinkLookup,
    });
    std::weak_ptr<HostController> weak = weak_from_this();
    pairing_->publish = [weak](std::function<void(HostPublishedState&)> change) {
        if (auto self = weak.lock()) self->status_.publish(std::move(change));
    };
    pairing_->onDevicesChanged = [weak] {
        if (auto self = weak.lock()) self->status_.devices(self->registry_->devices());
    };
    pairing_->log = [weak](std::string_view line) {
        if (auto self = weak.lock()) self->log(line);
    };
    server_->onPair = [weak](HTTPRequest request, HTTPServer::PairReply reply) {
        if (auto self = weak.lock()) self->pairing_->handle(request, reply);
    };
}

void HostController::issueCode() {
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pairing_->issue();
    });
}

std::optional<FitSession> HostController::fitSession() const {
    if (!sessions_->session()) return std::nullopt;
    return FitSession{{sessions_->session()->viewportWidth, sessions_->session()->viewportHeight},
                      sessions_->session()->detachedAt.has_value()};
}

bool HostController::holdWhilePaused() {
    if (pause_->paused() && sessions_->session()) sessions_->session()->viewportChangedWhilePaused = true;
    return pause_->paused();
}

void HostController::sendWindowState(const protocol::WindowState& state) {
    if (sessions_->session() && sessions_->session()->authenticated) sendControl(*sessions_->session()->control, state);
    if (sessions_->controller()) sendControl(*sessions_->controller()->control, state);
}

// Covers are shown only once a running display capture leaves them out of its picture.
void HostController::installBlackoutHook() {
    const auto& blackout = dependencies_.components.blackout;
    if (!blackout) return;
    std::weak_ptr<HostController> weak = weak_from_this();
    blackout->setBeforeReveal([weak](std::function<void()> done) {
        auto self = weak.lock();
        if (!self) return done();
        self->queue_.async([weak, done = std::move(done)] {
            auto alive = weak.lock();
            const auto capture = alive ? alive->pipeline_->capture() : nullptr;
            if (capture && capture->running() && capture->capturesDisplay()) {
                capture->updateOverlayExclusions(done);
            } else {
                done();
            }
        });
    });
}

void HostController::start() {
    if (started_.exchange(true)) return;
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startOnQueue();
    });
}

void HostController::startOnQueue() {
    if (auto started = server_->start(advertisedName()); !started) listenFailed(started.error().description);
    const auto& components = dependencies_.components;
    simulateLockIfRequested(environment(kSimulateLockVariable), components, main_, *pause_, logSink());
    startTimers();
    dualTest_ = startDualCaptureTestIfRequested(environment(DualCaptureTest::kVariable), components);
    writeDebugPairCode(environment(kPairFileVariable), *pairing_, logSink());
}

void HostController::listenFailed(std::string message) {
    log("server failed: " + message);
    status_.listenFailed(std::move(message));
}

std::string HostController::advertisedName() const {
    if (auto stored = dependencies_.settings->string(StoredHostSettings::kDeviceNameKey)) {
        if (auto name = base::trimWhitespace(*stored); !name.empty()) return std::string(name);
    }
    return platform::computerName(dependencies_.machineInfo).value_or(std::string(kFallbackName));
}

void HostController::publishLinks() {
    pause_->updateBlackout();
    status_.links(sessions_->links());
}

void HostController::log(std::string_view line) const {
    if (dependencies_.log) {
        dependencies_.log(line);
    } else {
        Log::info(line);
    }
}

// The host log for components that may log after the controller is gone, or off its queue.
LogFunction HostController::logSink() const {
    return [log = dependencies_.log](std::string_view line) { log ? log(line) : Log::info(line); };
}

void HostController::recordSessionPhase(std::string_view phase) const {
    std::string line = "session phase=" + std::string(phase);
    if (dependencies_.recordInput) {
        dependencies_.recordInput(std::move(line));
    } else {
        InputDiagnosticLog::record(std::move(line));
    }
}

std::optional<std::string> HostController::environment(std::string_view name) const {
    if (dependencies_.environment) return dependencies_.environment(name);
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace orvanta::host
