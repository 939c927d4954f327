// The screen source and its stream: the stream's thread waits on the server and a wake-up
// descriptor, paces the pictures and draws the pointer in; the pixels come from the screen grab
// or, while windows are excluded, from the composer.
#include "platform/x11/X11ScreenSource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11/FramePacer.h"
#include "platform/x11/X11PointerPolling.h"
#include "platform/x11/X11ScreenGeometry.h"
#include "platform/x11/X11ScreenGrab.h"
#include "platform/x11/XConnection.h"

namespace orvanta::platform::x11 {

namespace {

// Removing a RandR monitor sends no event: a display target is looked for again this often, in
// the same exchange with the server as the watched pointer's ask (for a warp, which brings no
// motion news), so the two cost one wake-up. The exchange takes the thread several switches with
// the server; a still stream makes it every four seconds.
constexpr std::uint64_t kSlowCheckMicros = 4'000'000;

std::uint8_t firstEvent(XConnection& x, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(x.get(), extension);
    return data && data->present ? data->first_event : 0;
}

class X11ScreenStream final : public ScreenStream {
public:
    X11ScreenStream(std::unique_ptr<XConnection> x, StreamSettings settings, std::shared_ptr<FrameComposer> composer,
                    const base::Clock& clock)
        : x_(std::move(x)),
          settings_(std::move(settings)),
          composer_(std::move(composer)),
          clock_(clock),
          excluded_(settings_.excludedWindows),
          wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          grab_(*x_) {}

    ~X11ScreenStream() override {
        stop();
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    std::expected<void, std::string> start(ImageHandler onImage, StopHandler onStopped) override {
        if (wakeFd_ < 0) return std::unexpected(std::string("cannot create the stream's wake-up descriptor"));
        if (auto prepared = prepare(); !prepared) return prepared;
        onImage_ = std::move(onImage);
        onStopped_ = std::move(onStopped);
        thread_ = std::thread([this] {
            run();
            composerWatch_.reset();  // no call from the composer outlives the thread
        });
        return {};
    }

    void stop() override {
        stopping_ = true;
        wake();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    std::expected<void, std::string> setExcludedWindows(std::set<std::uint32_t> windows) override {
        {
            std::lock_guard guard(mutex_);
            excluded_ = std::move(windows);
            redeliver_ = true;
        }
        wake();
        return {};
    }

    void redeliver() override {
        {
            std::lock_guard guard(mutex_);
            redeliver_ = true;
        }
        wake();
    }

private:
    bool isWindow() const { return std::holds_alternative<WindowTarget>(settings_.target); }
    std::uint32_t targetID() const {
        return std::visit([](const auto& target) { return target.id; }, settings_.target);
    }
    bool composing() {
        std::lock_guard guard(mutex_);
        return composer_ && !excluded_.empty();
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    }

    std::expected<void, std::string> prepare() {
        xcb_connection_t* c = x_->get();
        xcb_prefetch_extension_data(c, &xcb_damage_id);
        xcb_prefetch_extension_data(c, &xcb_randr_id);
        xcb_prefetch_extension_data(c, &xcb_shm_id);
        xcb_prefetch_extension_data(c, &xcb_xfixes_id);
        xcb_prefetch_extension_data(c, &xcb_input_id);
        damageEvent_ = firstEvent(*x_, &xcb_damage_id);
        if (!xcb_get_extension_data(c, &xcb_damage_id)->present) {
            return std::unexpected(std::string("the X server has no DAMAGE extension"));
        }
        Reply<xcb_damage_query_version_reply_t> damageVersion(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        randrEvent_ = firstEvent(*x_, &xcb_randr_id);
        Reply<xcb_xfixes_query_version_reply_t> xfixes(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        if (xfixes) {
            xfixesEvent_ = firstEvent(*x_, &xcb_xfixes_id);
            if (settings_.showsCursor) {
                xcb_xfixes_select_cursor_input(c, x_->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
            }
        }
        grab_.prepare(xfixes != nullptr);
        if (settings_.showsCursor) watchPointer();
        if (auto located = locate(); !located) return located;
        if (isWindow()) {
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, targetID(), XCB_CW_EVENT_MASK, &mask);
        } else {
            xcb_randr_select_input(c, x_->root(),
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
        }
        grab_.watchDamage();
        xcb_flush(c);
        return {};
    }

    // Raw motion news from every pointer, whichever window it is over.
    void watchPointer() {
        xcb_connection_t* c = x_->get();
        const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
        if (!input || !input->present) return;
        Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (!version || version->major_version < 2) return;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        xcb_input_xi_select_events(c, x_->root(), 1, &mask.head);
        inputOpcode_ = input->major_opcode;
        pointer_.watched = true;
    }

    // Finds the target's rectangle now; an error when it no longer exists.
    std::expected<void, std::string> locate() {
        if (isWindow()) {
            auto area = windowArea(*x_, targetID());
            if (!area || area->isEmpty()) return std::unexpected(std::string("window closed"));
            setArea(*area);
            return {};
        }
        for (const ScreenMonitor& monitor : screenMonitors(*x_, false)) {
            if (monitor.id == targetID()) {
                setArea(monitor.rect);
                return {};
            }
        }
        return std::unexpected(std::string("display disconnected"));
    }

    void setArea(const base::Rect& area) {
        if (area != area_) grab_.copyAllNext();
        area_ = area;
    }

    void run() {
        xcb_connection_t* c = x_->get();
        FramePacer pacer(1'000'000 / static_cast<std::uint64_t>(std::max(settings_.maxFramesPerSecond, 1)));
        bool dirty = true;   // a picture is due; the stream's configuration needs a first one at once
        bool check = false;  // the composed picture may have changed
        nextSlowCheck_ = clock_.uptimeMicros() + kSlowCheckMicros;
        while (!stopping_) {
            // A round trip since the last poll may have read events into xcb's queue, leaving the
            // socket unreadable: they are handled now, or the poll would sleep through them.
            if (auto ended = handleEvents(xcb_poll_for_queued_event, dirty, check)) return end(*ended);
            const std::uint64_t now = clock_.uptimeMicros();
            std::optional<std::uint64_t> wait;  // microseconds; none: until something happens
            if (dirty || check) wait = pacer.wait(now);
            if (settings_.showsCursor) {
                const std::uint64_t untilPointer = microsUntil(pointer_.nextLook(now, nextSlowCheck_), now);
                wait = std::min(wait.value_or(untilPointer), untilPointer);
            }
            if (!isWindow()) {
                const std::uint64_t untilCheck = microsUntil(nextSlowCheck_, now);
                wait = std::min(wait.value_or(untilCheck), untilCheck);
            }
            pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            const timespec timeout{static_cast<time_t>(wait.value_or(0) / 1'000'000),
                                   static_cast<long>(wait.value_or(0) % 1'000'000 * 1'000)};
            ::ppoll(fds, 2, wait ? &timeout : nullptr, nullptr);
            if (stopping_) break;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
                std::lock_guard guard(mutex_);
                if (std::exchange(redeliver_, false)) dirty = true;
            }
            if (composerChanged_.exchange(false)) check = true;
            std::optional<std::string> ended = handleEvents(xcb_poll_for_event, dirty, check);
            if (x_->hasError()) {
                ended = kConnectionLost;
            }
            if (!ended) ended = checkPointerAndTarget(dirty);
            if (!ended && (dirty || check) && pacer.allows(clock_.uptimeMicros())) {
                const std::uint64_t at = clock_.uptimeMicros();
                const bool due = std::exchange(dirty, false);
                check = false;
                if (!viewable_) continue;
                // Only pictures count against the rate: a look that found nothing new is none.
                if (auto produced = produceFrame(due); !produced) {
                    ended = produced.error();
                } else if (*produced) {
                    pacer.grabbed(at);
                }
            }
            if (ended) return end(*ended);
        }
    }

    // Whichever step noticed it, a lost connection is reported as such: a grab or a lookup on a
    // dead connection fails with its own words first.
    void end(std::string why) {
        if (x_->hasError()) why = kConnectionLost;
        if (onStopped_) onStopped_(why);
    }

    // Every event `next` gives; why the stream must end, if it must.
    std::optional<std::string> handleEvents(xcb_generic_event_t* (*next)(xcb_connection_t*), bool& dirty, bool& check) {
        std::optional<std::string> ended;
        while (auto* event = next(x_->get())) {
            Reply<xcb_generic_event_t> owned(event);
            if (auto why = handle(*event, dirty, check)) ended = why;
        }
        return ended;
    }

    // Why the stream must end, if it must. Screen damage while composing only says the composed
    // picture may have changed (a compositing manager's drawing shows there).
    std::optional<std::string> handle(const xcb_generic_event_t& event, bool& dirty, bool& check) {
        const std::uint8_t type = event.response_type & 0x7F;
        if (type == 0) return std::nullopt;  // an error of a request already answered
        if (type == XCB_GE_GENERIC) {
            const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
            if (pointer_.watched && generic.extension == inputOpcode_ && generic.event_type == XCB_INPUT_RAW_MOTION) {
                pointer_.news = true;
            }
            return std::nullopt;
        }
        if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
            (composing() ? check : dirty) = true;
        } else if (settings_.showsCursor && xfixesEvent_ && type == xfixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY) {
            cursor_.reset();
            dirty = true;
        } else if (randrEvent_ &&
                   (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY)) {
            if (auto located = locate(); !located) return located.error();
            dirty = true;
        } else if (type == XCB_DESTROY_NOTIFY) {
            return std::string("window closed");
        } else if (type == XCB_UNMAP_NOTIFY) {
            viewable_ = false;
        } else if (type == XCB_MAP_NOTIFY || type == XCB_CONFIGURE_NOTIFY) {
            viewable_ = true;
            if (auto located = locate(); !located) return located.error();
            dirty = true;
        }
        return std::nullopt;
    }

    // The pointer when it is due, and the display target at the slow check; why the stream must
    // end, if it must. Both questions go out before either answer is awaited.
    std::optional<std::string> checkPointerAndTarget(bool& dirty) {
        xcb_connection_t* c = x_->get();
        const std::uint64_t at = clock_.uptimeMicros();
        std::optional<xcb_query_pointer_cookie_t> pointer;
        if (settings_.showsCursor && at >= pointer_.nextLook(at, nextSlowCheck_)) {
            pointer = xcb_query_pointer(c, x_->root());
        }
        std::optional<std::string> ended;
        if (at >= nextSlowCheck_) {
            nextSlowCheck_ = at + kSlowCheckMicros;
            const base::Rect before = area_;
            if (!isWindow()) {
                if (auto located = locate(); !located) ended = located.error();
            }
            if (area_ != before) dirty = true;
        }
        if (pointer) {
            pointer_.checkedAt = at;
            pointer_.news = false;
            if (pointerMoved(*pointer)) dirty = true;
        }
        return ended;
    }

    bool pointerMoved(xcb_query_pointer_cookie_t asked) {
        xcb_connection_t* c = x_->get();
        Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, asked, nullptr));
        if (!pointer) return false;
        const bool moved = pointer->root_x != pointerX_ || pointer->root_y != pointerY_;
        pointerX_ = pointer->root_x;
        pointerY_ = pointer->root_y;
        if (moved) pointer_.movedAt = clock_.uptimeMicros();
        return moved;
    }

    // `due`: delivered even when the composed picture did not change. Whether a picture went out.
    std::expected<bool, std::string> produceFrame(bool due) {
        std::set<std::uint32_t> excluded;
        {
            std::lock_guard guard(mutex_);
            excluded = excluded_;
        }
        if (!excluded.empty() && composer_) return produceComposed(excluded, due);
        composerWatch_.reset();
        const std::uint64_t capturedAt = clock_.uptimeMicros();
        const int width = static_cast<int>(area_.width);
        const int height = static_cast<int>(area_.height);
        auto grabbed = grab_.grab(area_);
        if (!grabbed) {
            if (auto located = locate(); !located) return std::unexpected(located.error());
            return std::unexpected(grabbed.error());
        }
        damaged_ = grabbed->changed;
        composedHeld_ = 0;  // the stream's last picture is no longer the composer's
        deliver(grabbed->pixels, width, height, width * 4, capturedAt);
        return true;
    }

    // The covers hide changes from the screen's damage: the composer reports them, and its
    // picture goes out as it lends it, without a copy.
    std::expected<bool, std::string> produceComposed(const std::set<std::uint32_t>& excluded, bool due) {
        if (!composerWatch_) {
            composerWatch_ = composer_->watch([this] {
                composerChanged_ = true;
                wake();
            });
        }
        grab_.dropDamage();  // the shared pixmap misses what changes meanwhile
        bool delivered = false;
        auto composed = composer_->compose(settings_.target, area_, excluded, composedHeld_, composerWatch_.get(),
                                           [&](const FrameComposer::Picture& picture) {
                                               composedHeld_ = picture.number;
                                               damaged_ = picture.changed;
                                               if (picture.changed.isEmpty() && !due) return;
                                               // The picture is as new as its composition, which has just ended: the
                                               // first one also waits for the compositor to open, and stamped before
                                               // that it would look as old.
                                               deliver(picture.pixels.data(), picture.width, picture.height,
                                                       picture.stride, clock_.uptimeMicros());
                                               delivered = true;
                                           });
        if (!composed) return std::unexpected(composed.error());
        return delivered;
    }

    void deliver(std::uint8_t* pixels, int width, int height, int stride, std::uint64_t capturedAt) {
        const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        const PixelArea changed = changedArea(pixels, width, height, stride);
        onImage_(ScreenImage{{pixels, bytes}, width, height, stride, capturedAt, ++sequence_, changed});
        restoreUnderCursor();
    }

    // What differs from the last image: the damage, and the pointer where it was and where it is
    // when it moved or changed its look. Draws the pointer in.
    PixelArea changedArea(std::uint8_t* pixels, int width, int height, int stride) {
        const bool lookChanged = !cursor_;
        const PixelArea cursor = settings_.showsCursor ? drawCursor(pixels, width, height, stride) : PixelArea{};
        const PixelArea pointer = cursor != cursorArea_ || lookChanged ? cursor.spanning(cursorArea_) : PixelArea{};
        cursorArea_ = cursor;
        return damaged_ ? damaged_->spanning(pointer) : PixelArea::whole(width, height);
    }

    // The XFixes cursor image (premultiplied ARGB) blended in at the pointer; the area it covers.
    PixelArea drawCursor(std::uint8_t* pixels, int width, int height, int stride) {
        xcb_connection_t* c = x_->get();
        if (!cursor_) {
            cursor_.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
            if (!cursor_) return {};
        }
        const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor_.get());
        const int left = pointerX_ - cursor_->xhot - static_cast<int>(area_.x);
        const int top = pointerY_ - cursor_->yhot - static_cast<int>(area_.y);
        for (int row = std::max(0, -top); row < cursor_->height && top + row < height; ++row) {
            for (int col = std::max(0, -left); col < cursor_->width && left + col < width; ++col) {
                const std::uint32_t argb = image[row * cursor_->width + col];
                const std::uint32_t alpha = argb >> 24;
                if (alpha == 0) continue;
                std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(top + row) * stride + (left + col) * 4;
                underCursor_.push_back({out, {out[0], out[1], out[2]}});
                for (int channel = 0; channel < 3; ++channel) {
                    const std::uint32_t source = (argb >> (8 * channel)) & 0xFF;
                    out[channel] = static_cast<std::uint8_t>(source + out[channel] * (255 - alpha) / 255);
                }
            }
        }
        return PixelArea{left, top, left + cursor_->width, top + cursor_->height}.intersection(
            PixelArea::whole(width, height));
    }

    // The grabbed picture may be the shared pixmap, which must not keep the pointer drawn in.
    void restoreUnderCursor() {
        for (const auto& [at, pixel] : underCursor_) std::copy(pixel.begin(), pixel.end(), at);
        underCursor_.clear();
    }

    const std::unique_ptr<XConnection> x_;
    const StreamSettings settings_;
    const std::shared_ptr<FrameComposer> composer_;
    const base::Clock& clock_;
    ImageHandler onImage_;
    StopHandler onStopped_;
    std::mutex mutex_;
    std::set<std::uint32_t> excluded_;
    bool redeliver_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> composerChanged_{false};
    const int wakeFd_;
    std::thread thread_;

    // Stream thread only, once started.
    X11ScreenGrab grab_;
    std::unique_ptr<FrameComposer::Watch> composerWatch_;
    base::Rect area_;
    bool viewable_ = true;
    std::vector<std::pair<std::uint8_t*, std::array<std::uint8_t, 3>>> underCursor_;
    std::uint8_t damageEvent_ = 0;
    std::uint8_t xfixesEvent_ = 0;
    std::uint8_t randrEvent_ = 0;
    Reply<xcb_xfixes_get_cursor_image_reply_t> cursor_;
    std::int16_t pointerX_ = 0;
    std::int16_t pointerY_ = 0;
    PointerPolling pointer_;
    std::uint64_t nextSlowCheck_ = 0;
    std::uint8_t inputOpcode_ = 0;
    // What the last grab copied or the last composition changed (none: unknown, all), and where
    // the pointer was drawn in the last image.
    std::optional<PixelArea> damaged_;
    PixelArea cursorArea_;
    std::uint64_t composedHeld_ = 0;  // the composer's picture the stream showed last, 0 when none
    std::uint64_t sequence_ = 0;
};

}  // namespace

X11ScreenSource::X11ScreenSource(std::string display, std::shared_ptr<FrameComposer> composer, const base::Clock& clock)
    : display_(std::move(display)), composer_(std::move(composer)), clock_(clock) {}

X11ScreenSource::~X11ScreenSource() = default;

std::expected<ShareableContent, std::string> X11ScreenSource::content() {
    std::lock_guard guard(mutex_);
    if (!connection_ || connection_->hasError()) {
        auto opened = XConnection::open(display_);
        if (!opened) return std::unexpected(opened.error());
        connection_ = std::move(*opened);
    }
    XConnection& x = *connection_;
    ShareableContent content;
    for (const ScreenMonitor& monitor : screenMonitors(x, true)) {
        const auto width = static_cast<std::int64_t>(monitor.rect.width);
        content.displays.push_back({monitor.id, monitor.rect, width, width, monitor.ownVirtual});
        if (monitor.primary && !content.mainDisplay) content.mainDisplay = monitor.id;
    }
    if (!content.mainDisplay) content.mainDisplay = content.displays.front().id;

    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    if (!tree) return std::unexpected(std::string(kConnectionLost));
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (int i = 0; i < count; ++i) attributes.push_back(xcb_get_window_attributes(x.get(), children[i]));
    // Stacked bottom to top by the server; listed front to back here.
    for (int i = count - 1; i >= 0; --i) {
        Reply<xcb_get_window_attributes_reply_t> attribute(
            xcb_get_window_attributes_reply(x.get(), attributes[static_cast<std::size_t>(i)], nullptr));
        if (!attribute || attribute->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        if (auto area = windowArea(x, children[i])) content.windows.push_back({children[i], *area});
    }
    return content;
}

std::expected<std::unique_ptr<ScreenStream>, std::string> X11ScreenSource::openStream(const StreamSettings& settings) {
    auto opened = XConnection::open(display_);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<X11ScreenStream>(std::move(*opened), settings, composer_, clock_);
}

}  // namespace orvanta::platform::x11
