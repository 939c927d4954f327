#include "platform/x11/X11CompositorFrameComposer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvanta::platform::x11 {

class X11CompositorFrameComposer::WatchHandle final : public Watch {
public:
    WatchHandle(std::weak_ptr<X11CompositorFrameComposer> composer, std::uint64_t id)
        : composer_(std::move(composer)), id_(id) {}
    ~WatchHandle() override {
        if (const auto composer = composer_.lock()) composer->unwatch(id_);
    }
    std::uint64_t id() const { return id_; }

private:
    std::weak_ptr<X11CompositorFrameComposer> composer_;
    std::uint64_t id_;
};

std::shared_ptr<X11CompositorFrameComposer> X11CompositorFrameComposer::create(base::Executor& timers,
                                                                               std::string display, base::Micros idle) {
    return std::shared_ptr<X11CompositorFrameComposer>(
        new X11CompositorFrameComposer(timers, std::move(display), idle));
}

X11CompositorFrameComposer::X11CompositorFrameComposer(base::Executor& timers, std::string display, base::Micros idle)
    : timers_(timers), display_(std::move(display)), idle_(idle), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

X11CompositorFrameComposer::~X11CompositorFrameComposer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeReader();
    if (reader_.joinable()) reader_.join();
    idleCheck_.cancel();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool X11CompositorFrameComposer::composing() const {
    std::lock_guard lock(mutex_);
    return compositor_ != nullptr;
}

void X11CompositorFrameComposer::checkIdle() {
    std::lock_guard lock(mutex_);
    if (uses_ != usesAtLastCheck_ || !watchers_.empty()) {
        usesAtLastCheck_ = uses_;
        return;
    }
    compositor_.reset();
    idleCheck_.cancel();
    wakeReader();  // it may still wait on the connection just closed
}

// A watched compositor stays, so the check runs only while nobody watches: a still desktop under a
// stream then wakes nothing.
void X11CompositorFrameComposer::armIdleCheckLocked() {
    idleCheck_.cancel();
    if (!compositor_ || !watchers_.empty()) return;
    usesAtLastCheck_ = uses_;
    idleCheck_ = timers_.repeating(idle_, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->checkIdle();
    });
}

void X11CompositorFrameComposer::wakeReader() const {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

std::unique_ptr<FrameComposer::Watch> X11CompositorFrameComposer::watch(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++nextWatch_;
    watchers_.emplace(id, std::move(changed));
    idleCheck_.cancel();
    if (!reader_.joinable() && wakeFd_ >= 0) reader_ = std::thread([this] { readChanges(); });
    wakeReader();
    return std::make_unique<WatchHandle>(weak_from_this(), id);
}

void X11CompositorFrameComposer::unwatch(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
    armIdleCheckLocked();
    wakeReader();  // it may stop waiting on the compositor, which may then go
}

// The reader thread: waits on the compositor's connection while anyone watches, else only for a
// wake-up.
void X11CompositorFrameComposer::readChanges() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The descriptor may be closed and its number reused meanwhile: poll only wakes this loop,
        // which reads nothing from it.
        const int fd = compositor_ && !watchers_.empty() ? compositor_->descriptor() : -1;
        lock.unlock();
        pollfd fds[] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(fds, fd >= 0 ? 2 : 1, -1);
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
        }
        lock.lock();
        if (compositor_ && !watchers_.empty()) notifyChangesLocked();
    }
}

// The watchers only wake their streams, so they are called under the lock: none is called once
// its watch is gone. A lost connection is news too: the next picture tells why.
void X11CompositorFrameComposer::notifyChangesLocked(bool alsoTaken, std::uint64_t spared) {
    const bool changed = compositor_->takeChanges();
    const bool lost = compositor_->connectionLost();
    if (lost) compositor_.reset();
    if (!changed && !lost && !alsoTaken) return;
    for (const auto& [id, notify] : watchers_) {
        if (changed || lost || id != spared) notify();
    }
}

std::expected<void, std::string> X11CompositorFrameComposer::compose(const CaptureTarget& target,
                                                                     const base::Rect& area,
                                                                     const std::set<std::uint32_t>& excluded,
                                                                     std::uint64_t held, const Watch* by,
                                                                     const PictureUse& use) {
    std::lock_guard lock(mutex_);
    if (!compositor_) {
        auto opened = X11Compositor::open(display_);
        if (!opened) return std::unexpected(opened.error());
        compositor_ = std::move(*opened);
        armIdleCheckLocked();
        wakeReader();  // a watched compositor's connection is read from now on
    }
    ++uses_;
    compositor_->setExcluded(excluded);
    // The changes known so far go into this picture: news to the other watchers, not to the stream
    // composing it, which would otherwise come back for a picture with nothing new in it.
    const bool taken = compositor_->takeChanges();

    std::expected<ComposedImage, std::string> image;
    if (const auto* window = std::get_if<WindowTarget>(&target)) {
        image = compositor_->composeWindow(window->id);
    } else {
        image = compositor_->compose(XRect::from(area));
    }
    // Replies read while composing may have brought events along, which the reader would not
    // see arrive: changes this picture may not show.
    const auto* handle = dynamic_cast<const WatchHandle*>(by);
    if (!watchers_.empty()) notifyChangesLocked(taken, image && handle ? handle->id() : 0);
    if (!image) {
        lastSubject_.reset();  // what the compositor counts as changed next no longer follows
        return std::unexpected(image.error());
    }
    // The compositor's changes are against its previous picture, which the caller saw only when it
    // was the last one made, of the same subject.
    const bool follows = held != 0 && held == pictures_ && lastSubject_ == std::pair(target, area);
    ++pictures_;
    lastSubject_ = std::pair(target, area);
    const auto bytes = static_cast<std::size_t>(image->stride) * static_cast<std::size_t>(image->height);
    use(Picture{{image->pixels, bytes},
                image->width,
                image->height,
                image->stride,
                pictures_,
                follows ? image->changed : PixelArea::whole(image->width, image->height)});
    return {};
}

}  // namespace orvanta::platform::x11
