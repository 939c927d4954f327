#include "platform/x11/X11ScreenGrab.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "platform/x11/X11ScreenGeometry.h"

namespace orvanta::platform::x11 {

namespace {

constexpr std::uint32_t kAllPlanes = ~0u;
constexpr std::string_view kGrabFailed = "screen grab failed";

std::size_t frameBytes(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

}  // namespace

X11ScreenGrab::~X11ScreenGrab() { releaseSegment(); }

void X11ScreenGrab::prepare(bool damageRegions) {
    xcb_connection_t* c = x_.get();
    hasShm_ = xcb_get_extension_data(c, &xcb_shm_id)->present;
    if (hasShm_) {
        Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        sharedPixmaps_ = damageRegions && shm && shm->shared_pixmaps && shm->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    }
    if (damageRegions) {
        region_ = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region_, 0, nullptr);
    }
    gc_ = xcb_generate_id(c);
    // Child windows are part of the picture; copies raise no exposure events.
    const std::uint32_t gcValues[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(c, gc_, x_.root(), XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
}

void X11ScreenGrab::watchDamage() {
    damage_ = xcb_generate_id(x_.get());
    xcb_damage_create(x_.get(), damage_, x_.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
}

void X11ScreenGrab::dropDamage() {
    xcb_damage_subtract(x_.get(), damage_, XCB_NONE, XCB_NONE);
    fullCopy_ = true;
}

std::expected<X11ScreenGrab::Picture, std::string> X11ScreenGrab::grab(const base::Rect& area) {
    const int width = static_cast<int>(area.width);
    const int height = static_cast<int>(area.height);
    if (sharedPixmaps_ && ensurePixmap(width, height)) return copyDamage(area);
    xcb_damage_subtract(x_.get(), damage_, XCB_NONE, XCB_NONE);
    const base::Rect visible = area.intersection(rootArea(x_));
    if (visible.isEmpty()) {
        buffer_.assign(frameBytes(width, height), 0);
        return Picture{buffer_.data(), std::nullopt};
    }
    const auto vx = static_cast<std::int16_t>(visible.x);
    const auto vy = static_cast<std::int16_t>(visible.y);
    const auto vw = static_cast<std::uint16_t>(visible.width);
    const auto vh = static_cast<std::uint16_t>(visible.height);
    auto read = readScreen(vx, vy, vw, vh);
    if (!read) return std::unexpected(read.error());
    if (visible == area) return Picture{*read, std::nullopt};
    // Partly off screen: place the visible part into a picture of the whole target.
    buffer_.assign(frameBytes(width, height), 0);
    const auto dx = static_cast<std::size_t>(visible.x - area.x);
    const auto dy = static_cast<std::size_t>(visible.y - area.y);
    for (std::size_t row = 0; row < vh; ++row) {
        std::memcpy(buffer_.data() + ((dy + row) * static_cast<std::size_t>(width) + dx) * 4, *read + row * vw * 4,
                    static_cast<std::size_t>(vw) * 4);
    }
    return Picture{buffer_.data(), std::nullopt};
}

std::expected<std::uint8_t*, std::string> X11ScreenGrab::readScreen(std::int16_t x, std::int16_t y, std::uint16_t w,
                                                                    std::uint16_t h) {
    xcb_connection_t* c = x_.get();
    const std::size_t bytes = frameBytes(w, h);
    if (hasShm_ && ensureSegment(bytes)) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, x_.root(), x, y, w, h, kAllPlanes, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            &error));
        std::free(error);
        if (!reply) return std::unexpected(std::string(kGrabFailed));
        return static_cast<std::uint8_t*>(shmAddress_);
    }
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), x, y, w, h, kAllPlanes), nullptr));
    if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
        return std::unexpected(std::string(kGrabFailed));
    }
    copy_.assign(xcb_get_image_data(reply.get()), xcb_get_image_data(reply.get()) + bytes);
    return copy_.data();
}

bool X11ScreenGrab::ensurePixmap(int width, int height) {
    if (pixmap_ && pixmapWidth_ == width && pixmapHeight_ == height) return true;
    if (!ensureSegment(frameBytes(width, height))) return false;
    xcb_connection_t* c = x_.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_shm_create_pixmap_checked(c, pixmap, x_.root(), static_cast<std::uint16_t>(width),
                                         static_cast<std::uint16_t>(height), x_.screen()->root_depth, segment_, 0));
    if (error) {
        std::free(error);
        sharedPixmaps_ = false;
        return false;
    }
    pixmap_ = pixmap;
    pixmapWidth_ = width;
    pixmapHeight_ = height;
    fullCopy_ = true;
    return true;
}

std::expected<X11ScreenGrab::Picture, std::string> X11ScreenGrab::copyDamage(const base::Rect& area) {
    xcb_connection_t* c = x_.get();
    const base::Rect visible = area.intersection(rootArea(x_));
    std::vector<base::Rect> changed;
    std::optional<PixelArea> copied = fullCopy_ ? std::nullopt : std::optional<PixelArea>(PixelArea{});
    if (fullCopy_) {
        xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
        if (visible != area) std::memset(shmAddress_, 0, frameBytes(pixmapWidth_, pixmapHeight_));
        changed.push_back(visible);
    } else {
        xcb_damage_subtract(c, damage_, XCB_NONE, region_);
        Reply<xcb_xfixes_fetch_region_reply_t> region(
            xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
        if (!region) return std::unexpected(std::string(kGrabFailed));
        const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
        for (int i = 0; i < xcb_xfixes_fetch_region_rectangles_length(region.get()); ++i) {
            const base::Rect r{static_cast<double>(rects[i].x), static_cast<double>(rects[i].y),
                               static_cast<double>(rects[i].width), static_cast<double>(rects[i].height)};
            changed.push_back(r.intersection(visible));
        }
    }
    for (const base::Rect& r : changed) {
        if (r.isEmpty()) continue;
        if (copied) {
            const int left = static_cast<int>(r.x - area.x);
            const int top = static_cast<int>(r.y - area.y);
            copied = copied->spanning({left, top, left + static_cast<int>(r.width), top + static_cast<int>(r.height)});
        }
        xcb_copy_area(c, x_.root(), pixmap_, gc_, static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                      static_cast<std::int16_t>(r.x - area.x), static_cast<std::int16_t>(r.y - area.y),
                      static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height));
    }
    // The copies are done once the server has answered a later request.
    Reply<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!done) return std::unexpected(std::string(kConnectionLost));
    fullCopy_ = false;
    return Picture{static_cast<std::uint8_t*>(shmAddress_), copied};
}

bool X11ScreenGrab::ensureSegment(std::size_t bytes) {
    if (shmAddress_ && shmSize_ >= bytes) return true;
    releaseSegment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    xcb_connection_t* c = x_.get();
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    xcb_generic_error_t* error = address == reinterpret_cast<void*>(-1)
                                     ? nullptr
                                     : xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0));
    // Marked for removal at once: it goes when both sides detach, even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return false;
    if (error) {
        std::free(error);
        shmdt(address);
        return false;
    }
    shmAddress_ = address;
    shmSize_ = bytes;
    segment_ = segment;
    return true;
}

void X11ScreenGrab::releaseSegment() {
    if (pixmap_ && !x_.hasError()) xcb_free_pixmap(x_.get(), pixmap_);
    pixmap_ = 0;
    if (!shmAddress_) return;
    if (!x_.hasError()) {
        xcb_shm_detach(x_.get(), segment_);
        xcb_flush(x_.get());
    }
    shmdt(shmAddress_);
    shmAddress_ = nullptr;
    shmSize_ = 0;
}

}  // namespace orvanta::platform::x11
