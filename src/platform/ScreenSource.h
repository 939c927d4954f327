// What screen capture needs of the display server: the displays and windows that can be captured,
// and a stream of pictures of one of them, delivered only when something visible changed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Geometry.h"

namespace orvanta::platform {

// The host's own virtual displays carry this mark: a RandR monitor or output whose name starts
// with the prefix, or a display whose vendor and product numbers are both the identity.
inline constexpr std::string_view kVirtualDisplayNamePrefix = "ORVANTA-";
inline constexpr std::uint16_t kVirtualDisplayIdentity = 0x5A51;

constexpr bool carriesVirtualDisplayMark(std::string_view name) { return name.starts_with(kVirtualDisplayNamePrefix); }

struct ShareableDisplay {
    std::uint32_t id = 0;
    base::Rect frame;             // global coordinates, in points
    std::int64_t modeWidth = 0;   // the current mode's width in points, 0 when unknown
    std::int64_t pixelWidth = 0;  // the current mode's width in pixels
    bool ownVirtual = false;      // one of the host's own virtual displays
    bool operator==(const ShareableDisplay&) const = default;
};

struct ShareableWindow {
    std::uint32_t id = 0;
    base::Rect frame;
    bool operator==(const ShareableWindow&) const = default;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::optional<std::uint32_t> mainDisplay;
    std::vector<ShareableWindow> windows;  // on-screen windows, front to back
    bool operator==(const ShareableContent&) const = default;
};

struct DisplayTarget {
    std::uint32_t id = 0;
    bool operator==(const DisplayTarget&) const = default;
};
struct WindowTarget {
    std::uint32_t id = 0;
    bool operator==(const WindowTarget&) const = default;
};
using CaptureTarget = std::variant<DisplayTarget, WindowTarget>;

// A rectangle of a picture's pixels: columns [left, right) of rows [top, bottom); empty when
// either span is.
struct PixelArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static PixelArea whole(int width, int height) { return {0, 0, width, height}; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    // The smallest area holding both; an empty one adds nothing.
    PixelArea spanning(const PixelArea& other) const {
        if (other.isEmpty()) return *this;
        if (isEmpty()) return other;
        return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
                std::max(bottom, other.bottom)};
    }
    // The common part; empty at the origin when there is none.
    PixelArea intersection(const PixelArea& other) const {
        const PixelArea common{std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                               std::min(bottom, other.bottom)};
        return common.isEmpty() ? PixelArea{} : common;
    }
    PixelArea movedBy(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }

    bool operator==(const PixelArea&) const = default;
};

// One picture, 32-bit BGRX, valid only during the call that hands it over.
struct ScreenImage {
    std::span<const std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
    std::uint64_t ptsMicros = 0;
    // Numbered from 1 by a stream that knows what changed: `changed` holds all that differs from
    // its image numbered one less. 0: nothing is known, every pixel may differ.
    std::uint64_t sequence = 0;
    PixelArea changed;
};

struct StreamSettings {
    CaptureTarget target;
    bool showsCursor = true;
    int maxFramesPerSecond = 60;
    // Windows kept out of the picture (the blackout covers). While non-empty the picture is built
    // by the FrameComposer instead of grabbed, because a grab would contain them, and changes are
    // learnt from the composer, because the covers hide them from the screen.
    std::set<std::uint32_t> excludedWindows;
};

class ScreenStream {
public:
    using ImageHandler = std::function<void(const ScreenImage&)>;
    // The stream ended on its own (display gone, window closed, server gone), with why.
    using StopHandler = std::function<void(std::string)>;

    // Stops the stream first.
    virtual ~ScreenStream() = default;
    // Pictures arrive on the stream's own thread: the first at once, then only after a change,
    // at most `maxFramesPerSecond` a second. `onStopped` is called at most once, on that thread.
    virtual std::expected<void, std::string> start(ImageHandler onImage, StopHandler onStopped) = 0;
    // Returns once no picture is being delivered and none will be.
    virtual void stop() = 0;
    virtual std::expected<void, std::string> setExcludedWindows(std::set<std::uint32_t> windows) = 0;
    // Delivers the current picture once more even if nothing changed.
    virtual void redeliver() = 0;
};

// Builds the picture of a target without the excluded windows, from the windows' own contents.
// Supplied by the compositing backend; used by a stream only while it excludes windows.
class FrameComposer {
public:
    // Held while a stream composes; dropping it ends the calls.
    class Watch {
    public:
        virtual ~Watch() = default;
    };

    // A composed picture, lent for the length of a call: BGRX rows of `stride` bytes, `area` of
    // the screen for a display, the window's own area for a window.
    struct Picture {
        std::span<std::uint8_t> pixels;
        int width = 0;
        int height = 0;
        int stride = 0;
        std::uint64_t number = 0;  // the composer's pictures are numbered from 1
        // Where it differs from the composer's picture numbered `held`; all of it unless that one
        // was the composer's last, of the same target and area.
        PixelArea changed;
    };
    using PictureUse = std::function<void(const Picture&)>;

    virtual ~FrameComposer() = default;
    // Makes the picture of `target` without `excluded` and lends it to `use` on the caller's
    // thread, while no other picture is made; what `use` draws into it, it puts back. `held` is
    // the number of the composer's picture the caller saw last (0: none). `by` is the watch of the
    // stream composing, if it watches: what this picture takes in is no news to it.
    virtual std::expected<void, std::string> compose(const CaptureTarget& target, const base::Rect& area,
                                                     const std::set<std::uint32_t>& excluded, std::uint64_t held,
                                                     const Watch* by, const PictureUse& use) = 0;
    // Calls `changed`, from any thread, whenever a picture composed since may have changed: the
    // windows left out may hide those changes from the screen itself. `changed` must not wait.
    virtual std::unique_ptr<Watch> watch(std::function<void()> changed) = 0;
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual std::expected<ShareableContent, std::string> content() = 0;
    virtual std::expected<std::unique_ptr<ScreenStream>, std::string> openStream(const StreamSettings& settings) = 0;
};

}  // namespace orvanta::platform
