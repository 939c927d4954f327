// The pixels of a rectangle of the screen for a screen stream: BGRX rows of width × 4 bytes, the
// parts off the screen black. Over MIT-SHM where the server has it: with shared pixmaps, one pixmap
// of the target kept current by copying into it only what Damage reports, so that a small change
// costs a small copy; else one shared-memory image per grab. Without MIT-SHM, a plain image
// request. Used by the stream's thread alone. Private to this folder.
#pragma once

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ScreenSource.h"
#include "platform/x11/XConnection.h"

namespace orvanta::platform::x11 {

// Why a stream ends when its server is gone, whichever step noticed.
inline constexpr std::string_view kConnectionLost = "X server connection lost";

class X11ScreenGrab {
public:
    struct Picture {
        std::uint8_t* pixels = nullptr;    // valid until the next grab
        std::optional<PixelArea> changed;  // what the grab copied anew; none: unknown, all of it
    };

    explicit X11ScreenGrab(XConnection& x) : x_(x) {}
    ~X11ScreenGrab();
    X11ScreenGrab(const X11ScreenGrab&) = delete;
    X11ScreenGrab& operator=(const X11ScreenGrab&) = delete;

    // Asks what the server offers; `damageRegions`: XFixes is there to hand over the damaged
    // rectangles, without which the shared pixmap cannot be kept current.
    void prepare(bool damageRegions);
    // From now on Damage collects the screen's changes.
    void watchDamage();
    // The changes collected so far are dropped, and the next grab copies everything: the picture
    // came from elsewhere meanwhile.
    void dropDamage();
    // The next grab copies everything: the target moved or changed size.
    void copyAllNext() { fullCopy_ = true; }
    std::expected<Picture, std::string> grab(const base::Rect& area);

private:
    std::expected<std::uint8_t*, std::string> readScreen(std::int16_t x, std::int16_t y, std::uint16_t w,
                                                         std::uint16_t h);
    bool ensurePixmap(int width, int height);
    std::expected<Picture, std::string> copyDamage(const base::Rect& area);
    bool ensureSegment(std::size_t bytes);
    void releaseSegment();

    XConnection& x_;
    bool hasShm_ = false;
    bool sharedPixmaps_ = false;
    bool fullCopy_ = true;
    xcb_gcontext_t gc_ = 0;
    xcb_xfixes_region_t region_ = 0;
    xcb_damage_damage_t damage_ = 0;
    xcb_pixmap_t pixmap_ = 0;
    int pixmapWidth_ = 0;
    int pixmapHeight_ = 0;
    xcb_shm_seg_t segment_ = 0;
    void* shmAddress_ = nullptr;
    std::size_t shmSize_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> copy_;
};

}  // namespace orvanta::platform::x11
