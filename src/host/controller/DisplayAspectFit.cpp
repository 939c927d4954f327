// Display aspect fit and the one virtual display the host may own: sized by the display sizing
// rules, made on the display queue with a time-out and retries, adopted, and released, after which
// the arrangement keeper verifies the physical arrangement from before the first creation before
// anything resumes.
#include "host/controller/DisplayAspectFit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "host/controller/DisplaySizing.h"
#include "host/controller/QueuedWork.h"
#include "host/desktop/WindowManager.h"

namespace orvanta::host {
namespace {

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

DisplayAspectFit::DisplayAspectFit(base::Executor& queue, const base::Clock& clock,
                                   std::shared_ptr<HostDisplays> displays, std::shared_ptr<HostInput> input,
                                   bool virtualDisplaysAvailable, LogFunction log)
    : queue_(queue),
      displays_(std::move(displays)),
      input_(std::move(input)),
      virtualDisplaysAvailable_(virtualDisplaysAvailable),
      log_(std::move(log)),
      arrangement_(clock, displays_, log_, *this) {}

void DisplayAspectFit::connect(SessionState& state, FitViewportControl& fit, WindowSweep& sweep,
                               PipelineControl& pipeline) {
    state_ = &state;
    fit_ = &fit;
    sweep_ = &sweep;
    pipeline_ = &pipeline;
}

FitDisplays DisplayAspectFit::fitDisplays() const {
    return FitDisplays{.virtualID = virtualDisplayID(),
                       .creating = creationPending_,
                       .restoring = restorePending_,
                       .aspectFit = on_,
                       .virtualAvailable = virtualDisplaysAvailable_,
                       .scale = scale_,
                       .generation = generation_};
}

void DisplayAspectFit::scheduleSessionUpdate() {
    if (const auto session = state_->mainSession()) scheduleUpdate(*session);
}

void DisplayAspectFit::post(std::function<void(DisplayAspectFit&)> task) {
    postWhileAlive(queue_, lifetime_, *this, std::move(task));
}

void DisplayAspectFit::postAfter(base::Micros delay, std::function<void(DisplayAspectFit&)> task) {
    postAfterWhileAlive(queue_, delay, lifetime_, *this, std::move(task));
}

bool DisplayAspectFit::isCurrentMainSession(const HostSession& session) const {
    return state_->mainSession().get() == &session && !session.detachedAt;
}

void DisplayAspectFit::request(const protocol::DisplayAspectFitRequest& request, HostSession& session) {
    if (!isCurrentMainSession(session)) return;
    bool viewportChanged = false;
    // An unusable viewport is kept out silently: the request still switches the mode.
    if (const auto usable = usableViewport(request.viewportWidth, request.viewportHeight)) {
        viewportChanged = usable->width != session.viewportWidth || usable->height != session.viewportHeight;
        session.viewportWidth = usable->width;
        session.viewportHeight = usable->height;
    }
    const bool wasOn = std::exchange(on_, request.active);
    const double scale = request.scale && std::isfinite(*request.scale)
                             ? std::clamp(*request.scale, kMinAspectScale, kMaxAspectScale)
                             : 1.0;
    const bool scaleChanged = std::exchange(scale_, scale) != scale;
    const bool changed = wasOn != request.active || viewportChanged || scaleChanged;
    if (changed) {
        log(std::string("display aspect fit: ") + (request.active ? "on" : "off") + " viewport " +
            sizeText(session.viewportWidth, session.viewportHeight) + " scale " + formatNumber(scale));
    }
    const FitViewport viewport{session.viewportWidth, session.viewportHeight};
    if (wasOn && !request.active) {
        cancelUpdate();
        pipeline_->stop();
        fit_->setViewport(viewport);
        if (!virtualDisplay_ && !creationPending_ && !arrangement_.saved() && !restorePending_) {
            log("display aspect fit: no virtual display to destroy, physical arrangement retained");
        }
        releaseVirtualDisplay("display aspect fit off", false);
        if (!restorePending_) {
            fit_->applyPending();
            pipeline_->startIfNeeded();
        }
        return;
    }
    if (state_->paused()) {
        session.viewportChangedWhilePaused = true;
        return;
    }
    if (fit_->inPlay()) {
        if (viewportChanged || scaleChanged) fit_->updateVideo(viewport);
        return;
    }
    if (!on_) {
        if (viewportChanged && !fit_->updateVideo(viewport) && session.video) pipeline_->restart();
        return;
    }
    if (!changed && (virtualDisplay_ || creationPending_ || pendingUpdate_)) return;
    scheduleUpdate(session);
}

void DisplayAspectFit::viewportUpdate(const protocol::ViewportUpdate& update, HostSession& session) {
    if (!isCurrentMainSession(session)) return;
    if (!usableViewport(update.width, update.height)) {
        log("viewport update ignored: " + sizeText(update.width, update.height));
        return;
    }
    if (update.width == session.viewportWidth && update.height == session.viewportHeight) return;
    session.viewportWidth = static_cast<int>(update.width);
    session.viewportHeight = static_cast<int>(update.height);
    log("viewport update: " + sizeText(update.width, update.height));
    if (state_->paused()) {
        session.viewportChangedWhilePaused = true;
        return;
    }
    if (fit_->updateVideo({session.viewportWidth, session.viewportHeight})) return;
    if (on_) {
        scheduleUpdate(session);
    } else if (session.video) {
        pipeline_->restart();
    }
}

void DisplayAspectFit::scheduleUpdate(HostSession& session) {
    cancelUpdate();
    if (!isCurrentMainSession(session) || !on_ || fit_->inPlay()) return;
    if (state_->paused()) {
        session.viewportChangedWhilePaused = true;
        return;
    }
    if (creationPending_) {
        // The creation under way is for the old request: its late result is discarded.
        ++generation_;
        creationPending_ = false;
    }
    const std::weak_ptr<HostSession> weakSession = state_->mainSession();
    pendingUpdate_ = queue_.asyncAfter(kAspectUpdateDelay, [lifetime = lifetime_, self = this, weakSession] {
        if (const auto alive = lifetime.lock()) self->runUpdate(weakSession);
    });
}

void DisplayAspectFit::runUpdate(const std::weak_ptr<HostSession>& weakSession) {
    pendingUpdate_.reset();
    const auto session = weakSession.lock();
    if (!session || !isCurrentMainSession(*session) || !on_ || fit_->inPlay()) return;
    if (state_->paused()) {
        session->viewportChangedWhilePaused = true;
        return;
    }
    applyWholeDisplay(session);
}

void DisplayAspectFit::cancelUpdate() {
    if (pendingUpdate_) pendingUpdate_->cancel();
    pendingUpdate_.reset();
    applyAfterRestore_ = false;
}

void DisplayAspectFit::applyWholeDisplay(const std::shared_ptr<HostSession>& session) {
    if (restorePending_) {
        applyAfterRestore_ = true;
        return;
    }
    if (ensureVirtualDisplay(VirtualDisplayPurpose::aspectFit, session->viewportWidth, session->viewportHeight)) return;
    if (!virtualDisplay_)
        log("display aspect fit: virtual display unavailable (API or viewport), using physical capture");
    sweep_->migrate();
    pipeline_->startIfNeeded();
}

void DisplayAspectFit::sessionStarted(HostSession& session) {
    if (fit_->inPlay()) return;
    if (on_) {
        scheduleUpdate(session);
    } else if (holdsVirtualDisplay()) {
        releaseVirtualDisplay("app view ended", false);
    }
}

void DisplayAspectFit::sessionEnded() {
    arrangement_.forgetConnection();
    if (on_) {
        on_ = false;
        log("display aspect fit: off (session ended)");
    }
    scale_ = 1.0;
    cancelUpdate();
}

void DisplayAspectFit::restoreOnDisconnect(std::string_view reason) {
    if (virtualDisplay_ || creationPending_ || arrangement_.saved()) {
        releaseVirtualDisplay(reason, false);
    } else if (sweep_->holdsWindows() && !restorePending_) {
        sweep_->restore(false);
    }
}

std::optional<DisplaySize> DisplayAspectFit::displaySizeFor(VirtualDisplayPurpose purpose, FitViewport viewport) const {
    DisplaySizingBasis basis;
    basis.aspectScale = scale_;
    if (const auto capture = arrangement_.display(arrangement_.physicalCaptureDisplayID())) {
        basis.capturePixels = capture->pixels;
        basis.captureBounds = capture->bounds;
    }
    if (const auto session = state_->mainSession(); session && session->windowsScreenPixels) {
        basis.minimum = PixelSize{session->windowsScreenPixels->first, session->windowsScreenPixels->second};
    }
    return virtualDisplaySize(purpose, viewport, basis);
}

bool DisplayAspectFit::ensureVirtualDisplay(VirtualDisplayPurpose purpose, int viewportWidth, int viewportHeight) {
    if (!virtualDisplayWanted()) return false;
    if (!displays_ || !displays_->virtualDisplaysAvailable()) return false;
    const auto size = displaySizeFor(purpose, {viewportWidth, viewportHeight});
    if (!size) {
        log("virtual display: no viewport, using main display");
        return false;
    }
    if (creationPending_) return true;
    if (const auto adjusted = backingAdjustment(*size, scale_)) log(*adjusted);
    if (virtualDisplay_) {
        if (virtualDisplay_->size == *size) return false;
        applyAfterRestore_ = true;
        pipeline_->stop();
        releaseVirtualDisplay("size changed", purpose == VirtualDisplayPurpose::aspectFit);
        return true;
    }
    arrangement_.rememberBeforeCreation(state_->mainSession() != nullptr);
    if (on_) sweep_->rememberFrames();
    ++generation_;
    creationPending_ = true;
    const std::int64_t n = size->hiDPI ? 2 : 1;
    if (size->outputPixels) {
        log("display aspect fit: scale " + formatNumber(scale_) + " -> " +
            sizeText(size->pixels.width / n, size->pixels.height / n) + "pt as " + size->pixels.text() +
            "px HiDPI, descriptor max " + size->descriptorPixels.text() + "px, stream " + size->outputPixels->text() +
            "px");
    }
    log("virtual display: creating " + size->pixels.text() + " reason=" + std::string(purposeName(purpose)) +
        " source=" + (purpose == VirtualDisplayPurpose::highRes ? "physical-main" : "viewport") +
        " HiDPI=" + (size->hiDPI ? "true" : "false"));
    startCreation(*size, generation_, 0);
    return true;
}

VirtualDisplayPurpose DisplayAspectFit::fitPurpose() const {
    bool eligible = true;
    if (const auto session = state_->mainSession())
        eligible = highResServes(session->deviceKind, session->hasPhoneIdiom);
    return highRes_ && !on_ && eligible ? VirtualDisplayPurpose::highRes : VirtualDisplayPurpose::windowFit;
}

void DisplayAspectFit::startCreation(const DisplaySize& size, std::uint64_t generation, int attempt) {
    createAttempt_ = attempt;
    if (attempt == 0) creationGaveUp_ = false;
    const std::weak_ptr<HostDisplays> weakDisplays = displays_;
    base::Executor* hostQueue = &queue_;
    displays_->displayQueue().async(
        [lifetime = lifetime_, self = this, weakDisplays, hostQueue, size, generation, attempt] {
            const auto wanted = askQueue(*hostQueue, [&] {
                const auto alive = lifetime.lock();
                return alive && self->generation_ == generation && self->createAttempt_ == attempt;
            });
            const auto displays = weakDisplays.lock();
            if (!wanted.value_or(false) || !displays) return;
            auto display = displays->create(size);
            hostQueue->async([lifetime, self, displays, display, size, generation, attempt] {
                const auto alive = lifetime.lock();
                if (!alive) {
                    if (display) displays->release(display);
                    return;
                }
                self->finishCreation(display, size, generation, attempt);
            });
        });
    postAfter(kVirtualCreateTimeout,
              [generation, attempt](DisplayAspectFit& self) { self.creationTimedOut(generation, attempt); });
}

void DisplayAspectFit::creationTimedOut(std::uint64_t generation, int attempt) {
    if (generation_ != generation || createAttempt_ != attempt || !creationPending_) return;
    creationGaveUp_ = true;
    releaseVirtualDisplay("creation timed out, continuing with physical display", false);
    resumeAfterRestore();
}

void DisplayAspectFit::finishCreation(std::shared_ptr<VirtualDisplay> display, const DisplaySize& size,
                                      std::uint64_t generation, int attempt) {
    const bool current = generation == generation_ && attempt == createAttempt_;
    const bool wanted = state_->mainSession() && virtualDisplayWanted();
    if (current && !wanted) {
        // The creation in force ends here; a pending flag left set would hold off every later one.
        creationPending_ = false;
        if (!display) return releaseVirtualDisplay("creation no longer requested", false);
    }
    if (!current || !wanted) {
        if (display) discardUnclaimed(std::move(display));
        return;
    }
    if (display) return adopt(std::move(display), attempt);
    if (attempt >= kVirtualCreateLastAttempt) {
        creationGaveUp_ = true;
        releaseVirtualDisplay("creation failed, continuing with physical display", false);
        return;
    }
    log("virtual display: creation failed, retry " + std::to_string(attempt + 1) + "/" +
        std::to_string(kVirtualCreateLastAttempt));
    createAttempt_ = -1;
    postAfter(kVirtualCreateRetryDelay,
              [size, generation, attempt](DisplayAspectFit& self) { self.retryCreation(size, generation, attempt); });
}

void DisplayAspectFit::retryCreation(const DisplaySize& size, std::uint64_t generation, int attempt) {
    if (generation_ != generation || !creationPending_ || createAttempt_ != -1) return;
    if (!state_->mainSession() || !virtualDisplayWanted()) {
        releaseVirtualDisplay("creation no longer requested", false);
        return;
    }
    startCreation(size, generation, attempt + 1);
}

void DisplayAspectFit::adopt(std::shared_ptr<VirtualDisplay> display, int attempt) {
    creationPending_ = false;
    virtualDisplay_ = std::move(display);
    const auto session = state_->mainSession();
    if (!session || session->detachedAt) return;
    if (state_->paused()) {
        session->viewportChangedWhilePaused = true;
        return;
    }
    if (fit_->pendingFit()) {
        fit_->applyPending();
        pipeline_->startIfNeeded();
        return;
    }
    if (fit_->activeUnsuspended()) {
        const auto bounds = arrangement_.display(virtualDisplay_->displayID);
        if (bounds && fit_->moveOnto(bounds->bounds)) return;
    }
    if (on_ && !fit_->inPlay()) {
        log("display aspect fit: applying virtual display id=" + std::to_string(virtualDisplay_->displayID) +
            " after attempt " + std::to_string(attempt + 1));
        sweep_->migrate();
    } else {
        pipeline_->startIfNeeded();
    }
}

void DisplayAspectFit::discardUnclaimed(std::shared_ptr<VirtualDisplay> display) {
    if (!creationPending_ && !virtualDisplay_ && !pendingUpdate_) {
        // Adopted only to be released the usual way, so that the arrangement is checked again.
        virtualDisplay_ = std::move(display);
        releaseVirtualDisplay("unclaimed creation", false);
        return;
    }
    displays_->release(std::move(display));
}

void DisplayAspectFit::releaseVirtualDisplay(std::string_view reason, bool replacingAspectDisplay) {
    if (!virtualDisplay_ && !creationPending_ && (!arrangement_.saved() || restorePending_)) return;
    restorePending_ = true;
    log("virtual display: destroying id=" +
        (virtualDisplay_ ? std::to_string(virtualDisplay_->displayID) : std::string("pending")) + " (" +
        std::string(reason) + ")");
    sweep_->restore(replacingAspectDisplay);
    ++generation_;
    creationPending_ = false;
    if (input_) pointInputAt(physicalCaptureDisplayID());
    std::optional<std::uint32_t> releasedID;
    if (auto released = std::exchange(virtualDisplay_, nullptr)) {
        releasedID = released->displayID;
        displays_->release(std::move(released));
    }
    checkArrangementAfterRelease(releasedID);
}

void DisplayAspectFit::pointInputAt(std::uint32_t displayID) {
    if (!input_) return;
    InputMapping mapping = input_->mapping();
    mapping.displayID = displayID;
    input_->setMapping(mapping);
}

// Input stays on the physical display while the main display changes under it.
void DisplayAspectFit::mainDisplayMoving(std::uint32_t physicalID) {
    if (input_ && !input_->mapping().displayID && !fit_->activeUnsuspended()) pointInputAt(physicalID);
}

void DisplayAspectFit::arrangementChanged(std::string_view reason) {
    const auto capture = pipeline_->capture();
    const auto eligible = [this](const std::shared_ptr<HostCapture>& running) {
        const auto session = state_->mainSession();
        return running && running->running() && !fit_->activeUnsuspended() && session && session->video &&
               !state_->paused();
    };
    if (!eligible(capture)) return;
    post([capture, eligible, reason = std::string(reason)](DisplayAspectFit& self) {
        if (self.pipeline_->capture() != capture || !eligible(capture) || self.state_->mainSession()->detachedAt ||
            self.creationPending_) {
            return;
        }
        self.log("pipeline restart after display arrangement change (" + reason + ")");
        self.pipeline_->stop();
        self.pipeline_->startIfNeeded();
    });
}

void DisplayAspectFit::checkArrangementAfterRelease(std::optional<std::uint32_t> displayID) {
    const std::uint64_t generation = generation_;
    // Behind the release on the display queue, so the check never sees the display half gone.
    displays_->displayQueue().async([lifetime = lifetime_, self = this, hostQueue = &queue_, displayID, generation] {
        hostQueue->async([lifetime, self, displayID, generation] {
            if (const auto alive = lifetime.lock()) self->verifyReleasedArrangement(displayID, generation, 0);
        });
    });
    postAfter(kReleaseVerifyFallback, [generation](DisplayAspectFit& self) {
        if (self.generation_ != generation || !self.restorePending_) return;
        self.log("display aspect fit: arrangement verification still pending, continuing on physical id=" +
                 std::to_string(self.physicalCaptureDisplayID()));
        self.resumeAfterRestore();
    });
}

void DisplayAspectFit::verifyReleasedArrangement(std::optional<std::uint32_t> displayID, std::uint64_t generation,
                                                 int attempt) {
    if (generation != generation_ || virtualDisplay_ || creationPending_) return;
    if (!restorePending_ && !arrangement_.saved()) return;
    const auto restored = arrangement_.verifyAfterRelease(displayID, attempt <= kArrangementCheckRetries);
    if (!restored) {
        postAfter(kArrangementCheckStep * (attempt + 1), [displayID, generation, attempt](DisplayAspectFit& self) {
            self.verifyReleasedArrangement(displayID, generation, attempt + 1);
        });
        return;
    }
    if (restorePending_) {
        resumeAfterRestore();
    } else if (*restored) {
        arrangementChanged("post-release arrangement");
    }
}

void DisplayAspectFit::resumeAfterRestore() {
    restorePending_ = false;
    const bool reapply = std::exchange(applyAfterRestore_, false);
    // After a creation that failed for good the fit goes on physically; asking again would loop.
    const bool gaveUp = std::exchange(creationGaveUp_, false);
    if (const auto session = state_->mainSession()) {
        session->recreateWindowDisplayOnResume = false;
        if (!gaveUp && !session->detachedAt && fit_->inPlay() &&
            ensureVirtualDisplay(fitPurpose(), session->viewportWidth, session->viewportHeight)) {
            return;
        }
    }
    if (!creationPending_) fit_->applyPending();
    if (const auto session = state_->mainSession();
        reapply && on_ && session && !session->detachedAt && !fit_->inPlay()) {
        if (state_->paused()) {
            session->viewportChangedWhilePaused = true;
        } else {
            applyWholeDisplay(session);
        }
    }
    pipeline_->startIfNeeded();
}

}  // namespace orvanta::host
