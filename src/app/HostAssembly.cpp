#include "app/HostAssembly.h"

#include "base/Clock.h"
#include "base/FileSecretStore.h"
#include "base/JsonFileSettings.h"
#include "client/directory/CredentialStore.h"
#include "clipboard/ClipboardSync.h"
#include "host/controller/SharedClipboardHub.h"
#include "host/controller/SystemDesktopApps.h"
#include "host/desktop/AppCatalog.h"
#include "host/desktop/AspectWindows.h"
#include "host/desktop/FitWindows.h"
#include "host/desktop/InputInjector.h"
#include "host/desktop/LockUnlocker.h"
#include "host/desktop/WindowManager.h"
#include "host/media/Blackout.h"
#include "host/media/BlackoutDebugSnapshot.h"
#include "host/media/DualCaptureTest.h"
#include "host/media/SystemMedia.h"
#include "host/media/VideoSender.h"
#include "host/media/VirtualDisplay.h"
#include "host/transport/HostPairLink.h"
#include "host/transport/Support.h"
#include "platform/PosixProcessRunner.h"
#include "platform/avahi/AvahiServiceAdvertiser.h"
#include "platform/gio/GioAppDirectory.h"
#include "platform/logind/LogindSessionState.h"
#include "platform/pulse/PulseSystemAudioSource.h"
#include "platform/x11/X11CompositorFrameComposer.h"
#include "platform/x11/X11Cover.h"
#include "platform/x11/X11CursorSampler.h"
#include "platform/x11/X11DisplayAreas.h"
#include "platform/x11/X11DisplaySleep.h"
#include "platform/x11/X11InputSink.h"
#include "platform/x11/X11Keyboard.h"
#include "platform/x11/X11PointerWatch.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/x11/X11VirtualDisplay.h"
#include "platform/x11/X11WindowSystem.h"
#include "platform/x11/XConnection.h"

namespace orvanta::app {
namespace {

using namespace platform::x11;

void hostLog(std::string_view line) { host::Log::info(line); }

// Without --advertise the LAN listener still serves; it is only not announced.
class SilentAdvertiser final : public platform::ServiceAdvertiser {
public:
    void publish(const platform::ServiceRegistration&) override {}
    void withdraw() override {}
};

// Runs what `queue` holds, then stops it from inside: once this returns no task of it runs again.
void finishAndStop(base::DispatchQueue& queue) {
    try {
        queue.sync([&queue] { queue.stop(); });
    } catch (const base::ExecutorStopped&) {
        // Finished and stopped before.
    }
}

// The keystrokes of a password in the current layout, nothing when it holds a character the
// layout cannot type.
std::optional<std::vector<host::UnlockKeystroke>> planUnlock(X11KeyboardLayout& layout, const std::string& password) {
    return host::UnlockKeymap::plan(password, host::UnlockKeymap::currentASCIICapable(layout));
}

template <class T>
std::expected<T, std::string> opened(std::expected<T, std::string> backend, std::string_view what) {
    if (!backend) return std::unexpected(std::string(what) + ": " + backend.error());
    return backend;
}

}  // namespace

std::unique_ptr<clipboard::ClipboardSync> makeClipboardHub(base::Executor& main, platform::SyncPasteboard& pasteboard,
                                                           platform::ImageCodec& images,
                                                           const std::shared_ptr<base::Settings>& settings,
                                                           const std::shared_ptr<base::SecretStore>& secrets) {
    auto identity = [settings, secrets] {
        namespace identity = client::DeviceIdentity;
        return identity::persistentID(client::CredentialStore(secrets),
                                      std::string(client::CredentialStore::kMacClientService),
                                      identity::kMacClientLegacyDefaultsKey, *settings, identity::kMacClientPrefix);
    };
    if (!clipboard::ClipboardSync::diagnosticLog) {
        clipboard::ClipboardSync::diagnosticLog = [](const std::string& line) { hostLog(line); };
    }
    auto hub = std::make_unique<clipboard::ClipboardSync>(main, *settings, pasteboard, images, identity);
    clipboard::ClipboardSync::setShared(hub.get());
    return hub;
}

// Declared in the order they are made; destroyed in reverse, after every queue has finished.
struct HostAssembly::Backends {
    base::DispatchQueue utility{"zq2.utility"};
    base::DispatchQueue unlock{"zq2.unlock"};
    base::DispatchQueue audio{"zq2.audio"};
    base::DispatchQueue encoderStart{"zq2.encoder"};
    base::DispatchQueue cursorSamples{"zq2.cursor"};
    base::DispatchQueue release{"zq2.release"};
    base::DispatchQueue fitTasks{"zq2.fit"};
    base::DispatchQueue displayQueue{"zq2.vdisplay"};
    base::DispatchQueue aspectWindows{"zq2.aspect.windows"};

    std::shared_ptr<platform::ServiceAdvertiser> advertiser;
    std::unique_ptr<X11InputSink> inputSink;  // used on "zq2.host"
    std::shared_ptr<host::InputInjector> injector;
    std::unique_ptr<X11InputSink> unlockSink;  // used on "zq2.unlock"
    std::unique_ptr<platform::logind::LogindSessionState> session;
    std::shared_ptr<X11DisplaySleep> displaySleep;
    std::shared_ptr<X11PointerWatch> pointerWatch;
    std::unique_ptr<XConnection> layoutConnection;  // main thread
    std::unique_ptr<X11KeyboardLayout> layout;
    std::unique_ptr<X11BlackoutCovers> covers;
    std::shared_ptr<host::BlackoutOverlay> overlay;
    std::shared_ptr<host::VideoSender> sender;
    std::shared_ptr<host::SystemMedia> media;
    std::unique_ptr<X11VirtualDisplayFactory> virtualDisplays;
    std::shared_ptr<X11WindowSystem> windows;  // main thread, and capture for window frames
    platform::gio::GioAppDirectory appDirectory;
    std::unique_ptr<host::AppCatalog> catalog;
    std::unique_ptr<host::WindowManager> windowManager;
    platform::PosixProcessRunner runner;
};

std::expected<std::unique_ptr<HostAssembly>, std::string> HostAssembly::create(HostAssemblyOptions options) {
    std::unique_ptr<HostAssembly> assembly(new HostAssembly(std::move(options)));
    if (auto built = assembly->build(); !built) return std::unexpected(built.error());
    return assembly;
}

HostAssembly::HostAssembly(HostAssemblyOptions options)
    : options_(std::move(options)), queue_(std::make_unique<base::DispatchQueue>("zq2.host")) {
    if (!options_.main) mainStandIn_ = std::make_unique<base::DispatchQueue>("main");
    main_ = options_.main ? options_.main : mainStandIn_.get();
}

HostAssembly::~HostAssembly() {
    // The server, the sessions, their connections and the pipeline belong to the controller's
    // queue. Tearing a capture down there waits for its frame thread, so no encoder output may be
    // waiting for that queue by then.
    if (backends_ && backends_->media) backends_->media->close();
    if (controller_) {
        queue_->sync([this] { controller_->stop(); });
        settleStop();
        // Migration's window tasks hold the controller while they run: none may be the last to let go.
        finishAndStop(backends_->aspectWindows);
        queue_->sync([this] { controller_.reset(); });
    }
    finishAndStop(*queue_);
    // Every queue runs what it holds and ends before anything its tasks use goes: a stopped queue
    // still finishes the task it is running. The captures the controller let go end first, each
    // joining its threads.
    if (backends_) {
        auto& b = *backends_;
        for (auto* queue : {&b.release, &b.displayQueue, &b.fitTasks, &b.aspectWindows, &b.unlock, &b.audio,
                            &b.encoderStart, &b.cursorSamples, &b.utility}) {
            finishAndStop(*queue);
        }
    }
    onMain([this] {
        hub_.reset();
        if (backends_) {
            backends_->catalog.reset();
            backends_->windowManager.reset();
        }
        auto toolkit = std::move(ui_.toolkit);
        ui_ = {};
    });
    if (mainStandIn_) finishAndStop(*mainStandIn_);
}

// The stop puts the windows and the displays back; what it hands the display and window queues
// (the display's release, a window put back behind its move, the frames file) lands while the
// controller still runs. The longest chain is a creation under way: its result comes back here,
// which releases the display on the display queue, whose arrangement check comes back again.
void HostAssembly::settleStop() {
    auto& b = *backends_;
    for (int round = 0; round < kStopSettleRounds; ++round) {
        for (auto* queue : {&b.displayQueue, &b.fitTasks, &b.aspectWindows}) queue->sync([] {});
        queue_->sync([] {});
    }
}

std::optional<std::uint16_t> HostAssembly::loopbackPort() {
    return queue_->sync([this] { return controller_->loopbackPort(); });
}

std::optional<std::uint16_t> HostAssembly::lanPort() {
    return queue_->sync([this] { return controller_->lanPort(); });
}

// Capture reads the blackout covers it leaves out from the overlay, made before it.
std::shared_ptr<host::SystemMedia> HostAssembly::makeMedia() {
    auto& b = *backends_;
    host::SystemMediaParts parts;
    const auto composer = X11CompositorFrameComposer::create(b.utility, options_.display);
    parts.capture.source = std::make_shared<X11ScreenSource>(options_.display, composer);
    parts.capture.coverIDs = [overlay = b.overlay] {
        return overlay ? overlay->currentIDs() : host::BlackoutOverlay::CoverIDs{};
    };
    // A fitted window was just moved: capture and pointer follow the area it shows now, not the
    // one listed before the move. Held shared, as a capture may outlive the assembly's teardown.
    parts.capture.contentBounds = [windows = b.windows](std::uint32_t id) {
        return host::WindowManager::contentBounds(*windows, id);
    };
    parts.capture.log = hostLog;
    parts.audioSource = [] { return std::make_unique<platform::pulse::PulseSystemAudioSource>(); };
    parts.audioQueue = &b.audio;
    parts.cursorQueue = queue_.get();
    parts.cursorSampleQueue = &b.cursorSamples;
    parts.releaseQueue = &b.release;
    if (auto sampler = X11CursorSampler::open(options_.display)) {
        parts.cursorSampler = std::move(*sampler);
    } else {
        hostLog("cursor images unavailable: " + sampler.error());
    }
    parts.log = hostLog;
    return std::make_shared<host::SystemMedia>(std::move(parts));
}

// What the host is made of; each part outlives the controller made last.
std::expected<void, std::string> HostAssembly::build() {
    backends_ = std::make_unique<Backends>();
    auto& b = *backends_;
    if (auto opened = openDesktop(); !opened) return opened;
    if (auto opened = openStoresAndUi(); !opened) return opened;
    auto dependencies = controllerBasics();
    auto& components = dependencies.components;
    components.input = b.injector;
    components.unlockEnvironment =
        std::make_shared<host::SystemUnlockEnvironment>(*b.unlockSink, *b.session, *b.displaySleep);
    components.sender = b.sender;
    components.blackout = makeBlackout();
    components.media = b.media = makeMedia();
    components.encoderQueue = &b.encoderStart;
    addDiagnostics(components);
    addDisplays(components);
    dependencies.control = makeControl();
    controller_ = host::HostController::create(std::move(dependencies));
    return {};
}

// The X display's input, session, sleep, pointer, keyboard layout and windows.
std::expected<void, std::string> HostAssembly::openDesktop() {
    auto& b = *backends_;
    const std::string& display = options_.display;
    auto sink = opened(X11InputSink::open(*queue_, display), "X input");
    if (!sink) return std::unexpected(sink.error());
    b.inputSink = std::move(*sink);
    b.injector = std::make_shared<host::InputInjector>(*queue_, base::SystemClock::shared(), *b.inputSink);
    auto unlockSink = opened(X11InputSink::open(b.unlock, display), "X input for unlock");
    if (!unlockSink) return std::unexpected(unlockSink.error());
    b.unlockSink = std::move(*unlockSink);
    platform::logind::LogindSessionState::Options sessionOptions;
    sessionOptions.display = display;
    b.session = std::make_unique<platform::logind::LogindSessionState>(sessionOptions);
    auto sleep = opened(X11DisplaySleep::open(display), "X display sleep");
    if (!sleep) return std::unexpected(sleep.error());
    b.displaySleep = std::move(*sleep);
    if (auto watch = X11PointerWatch::open(display)) {
        b.pointerWatch = std::move(*watch);
    } else {
        hostLog("pointer watch unavailable: " + watch.error());
    }
    auto layoutConnection = opened(XConnection::open(display), "X keyboard layout");
    if (!layoutConnection) return std::unexpected(layoutConnection.error());
    b.layoutConnection = std::move(*layoutConnection);
    b.layout = std::make_unique<X11KeyboardLayout>(*b.layoutConnection);
    auto windows = opened(X11WindowSystem::open(display), "X windows");
    if (!windows) return std::unexpected(windows.error());
    b.windows = std::move(*windows);
    return {};
}

// The stores, what only the user interface can make, the clipboard hub, and what reads windows
// and their applications.
std::expected<void, std::string> HostAssembly::openStoresAndUi() {
    auto& b = *backends_;
    secrets_ = options_.secrets ? options_.secrets
                                : std::make_shared<base::FileSecretStore>(base::FileSecretStore::defaultDirectory());
    settings_ = options_.settings
                    ? options_.settings
                    : base::JsonFileSettings::openStandard(base::JsonFileSettings::defaultDirectory(),
                                                           [](const std::string& line) { hostLog(line); });
    ui_ = onMain([&] {
        auto ui = options_.uiBackends ? options_.uiBackends() : HostUiBackends{};
        if (ui.pasteboard && ui.images && !options_.clipboardHub)
            hub_ = makeClipboardHub(*main_, *ui.pasteboard, *ui.images, settings_, secrets_);
        return ui;
    });
    if (!ui_.pasteboard || !ui_.images || !ui_.icons) return std::unexpected("no pasteboard, pictures or icons");
    b.catalog = std::make_unique<host::AppCatalog>(b.appDirectory, *b.windows, *ui_.icons, hostLog);
    b.windowManager =
        std::make_unique<host::WindowManager>(*b.windows, *ui_.icons, base::SystemClock::shared(), hostLog);
    return {};
}

// The queues, the clock, the stores, the server and its advertiser, and the pair link.
host::HostControllerDependencies HostAssembly::controllerBasics() {
    auto& b = *backends_;
    if (options_.advertise) {
        b.advertiser = std::make_shared<platform::AvahiServiceAdvertiser>(*queue_);
    } else {
        b.advertiser = std::make_shared<SilentAdvertiser>();
    }
    b.sender = std::make_shared<host::VideoSender>(base::SystemClock::shared(), hostLog);
    host::HostControllerDependencies dependencies;
    dependencies.queue = queue_.get();
    dependencies.main = main_;
    dependencies.utility = &b.utility;
    dependencies.clock = &base::SystemClock::shared();
    dependencies.registry = std::make_shared<host::DeviceRegistry>(secrets_);
    dependencies.settings = settings_;
    dependencies.advertiser = b.advertiser;
    dependencies.serverOptions = options_.server;
    dependencies.announceIdentity = options_.announceIdentity;
    dependencies.pairLinkLookup =
        options_.pairLinkLookup ? options_.pairLinkLookup : [&runner = b.runner](const std::string& code) {
            return host::HostPairLink::lookup(code, runner);
        };
    return dependencies;
}

// The covers over the displays; none where the display cannot show them.
std::shared_ptr<host::HostBlackout> HostAssembly::makeBlackout() {
    auto& b = *backends_;
    auto covers = X11BlackoutCovers::open(options_.display);
    if (!covers) {
        hostLog("blackout unavailable: " + covers.error());
        return nullptr;
    }
    b.covers = std::move(*covers);
    b.overlay = host::BlackoutOverlay::create(*main_, *b.covers, hostLog);
    return b.overlay;
}

// The diagnostics grab through a screen source of their own, never the pipeline's; the simulated
// lock plans its keystrokes in the current layout.
void HostAssembly::addDiagnostics(host::HostComponents& components) {
    auto& b = *backends_;
    auto diagnosticsSource = std::make_shared<X11ScreenSource>(options_.display);
    if (b.overlay) {
        components.blackoutSnapshot = [overlay = b.overlay, &main = *main_, &work = b.utility,
                                       diagnosticsSource](const std::string& prefix) {
            host::BlackoutDebugSnapshot::install(*overlay, prefix, {main, work, diagnosticsSource, hostLog});
        };
    }
    components.dualCaptureTest = [&work = b.utility, diagnosticsSource] {
        return host::DualCaptureTest::create(diagnosticsSource, work, hostLog);
    };
    components.simulatedUnlock =
        [&layout = *b.layout](const std::string& password) -> std::shared_ptr<host::UnlockEnvironment> {
        auto strokes = planUnlock(layout, password).value_or(std::vector<host::UnlockKeystroke>{});
        return std::make_shared<host::SimulatedUnlockEnvironment>(std::move(strokes), hostLog);
    };
}

// Virtual displays, their arrangement and the windows moved onto them, and window fit's windows.
// A run that crashed with a display in place left the arrangement changed.
void HostAssembly::addDisplays(host::HostComponents& components) {
    auto& b = *backends_;
    const std::string& display = options_.display;
    const auto arrangementFile = X11VirtualDisplayFactory::defaultStateFile(display);
    const auto fittedFile = host::fittedWindowFile(arrangementFile);
    if (auto factory = X11VirtualDisplayFactory::open(display)) {
        b.virtualDisplays = std::move(*factory);
        // Which windows that run had moved still stand where it left them is seen before the
        // arrangement changes, which may move them. The fitted one goes back first, then those
        // display aspect fit moved, whose frames are older than any fit they went through.
        const auto framesFile = host::aspectFramesFile(arrangementFile);
        const auto fitted = host::findFittedWindowLeftMoved(*b.windowManager, fittedFile, hostLog);
        const auto migrated = host::findAspectWindowsLeftMoved(*b.windowManager, framesFile, hostLog);
        if (auto recovered = b.virtualDisplays->recoverAfterCrash(); !recovered) {
            hostLog("virtual display recovery failed: " + recovered.error());
        } else if (*recovered == platform::x11::CrashRecovery::restored) {
            hostLog("virtual display: restored the arrangement a previous run left behind");
        } else if (*recovered == platform::x11::CrashRecovery::dropped) {
            hostLog(
                "virtual display: dropped the arrangement a previous run saved, since this X server holds no "
                "display of ours");
        }
        host::putLeftWindowsBack(*b.windowManager, fitted, hostLog);
        host::putLeftWindowsBack(*b.windowManager, migrated, hostLog);
        if (auto areas = X11DisplayAreas::open(display)) {
            components.aspectWindows = std::make_shared<host::SystemAspectWindows>(
                *b.windowManager, *b.windows, b.aspectWindows, std::move(*areas), framesFile);
        } else {
            hostLog("window migration unavailable: " + areas.error());
        }
        components.virtualDisplaysAvailable = b.virtualDisplays->isAvailable();
        if (auto configuration = X11DisplayConfiguration::open(display)) {
            components.displays = std::make_shared<host::VirtualDisplayService>(
                *b.virtualDisplays, std::move(*configuration), b.displayQueue, hostLog);
        } else {
            hostLog("display arrangement unavailable: " + configuration.error());
        }
    } else {
        hostLog("virtual displays unavailable: " + factory.error());
    }
    components.fitWindows = std::make_shared<host::FitWindows>(*b.windows, *b.windowManager, *b.inputSink, b.fitTasks,
                                                               base::SystemClock::shared(), hostLog, fittedFile);
}

// What control messages drive beyond input: the clipboard, the unlock, sleep, the pointer's moves
// and the desktop's applications.
host::HostControlComponents HostAssembly::makeControl() {
    auto& b = *backends_;
    return {.clipboard = std::make_shared<host::SharedClipboardHub>(*ui_.pasteboard, *ui_.images),
            .planUnlock = [&layout = *b.layout](const std::string& password) { return planUnlock(layout, password); },
            .unlockQueue = &b.unlock,
            .displaySleep = b.displaySleep,
            .pointerWatch = b.pointerWatch,
            .apps = std::make_shared<host::SystemDesktopApps>(*b.catalog, *b.windowManager, b.appDirectory,
                                                              host::AppCatalog::applicationDirectories(), hostLog)};
}

}  // namespace orvanta::app
