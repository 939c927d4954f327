#include "platform/x11/X11CompositorFrameComposer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/x11/X11Cover.h"
#include "platform/x11/X11ScreenSource.h"
#include "support/ManualExecutor.h"
#include "support/X11TestDesktop.h"

namespace orvanta::platform::x11 {
namespace {

using namespace std::chrono_literals;

// A picture the composer lent, copied out: 0xRRGGBB pixels row by row, its number and what changed.
struct Lent {
    std::vector<std::uint32_t> pixels;
    std::uint64_t number = 0;
    PixelArea changed;
};

std::expected<Lent, std::string> composed(FrameComposer& composer, const CaptureTarget& target, const base::Rect& area,
                                          std::uint32_t cover, std::uint64_t held = 0,
                                          const FrameComposer::Watch* by = nullptr) {
    Lent lent;
    auto made = composer.compose(target, area, {cover}, held, by, [&](const FrameComposer::Picture& picture) {
        lent.number = picture.number;
        lent.changed = picture.changed;
        for (int y = 0; y < picture.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(picture.pixels.data() + y * picture.stride);
            for (int x = 0; x < picture.width; ++x) lent.pixels.push_back(row[x] & 0xFFFFFF);
        }
    });
    if (!made) return std::unexpected(made.error());
    return lent;
}

// The whole screen under a revealed cover, as the blackout leaves it, for as long as this lives.
struct ScreenCover {
    std::unique_ptr<X11BlackoutCovers> covers;
    std::uint32_t id = 0;
};

std::optional<ScreenCover> coverTheScreen(const testing::X11TestDesktop& desktop) {
    auto covers = X11BlackoutCovers::open(desktop.server->display());
    if (!covers) return std::nullopt;
    const auto id = (*covers)->createCover({0, 0, 1920, 1080});
    if (!id) return std::nullopt;
    (*covers)->revealCover(*id);
    return ScreenCover{std::move(*covers), *id};
}

TEST(X11CompositorFrameComposerTest, ComposesDisplaysAndWindowsUnderTheCoversAndLetsGoWhenIdle) {
    ORVANTA_REQUIRE_X11_DESKTOP();
    desktop.setBackground(0x205080);
    const xcb_window_t red = desktop.window(100, 100, 600, 400, 0xCC2222);
    desktop.window(400, 300, 700, 500, 0x22CC22);
    const auto uncovered = desktop.pixels(200, 150, 800, 600);

    const auto cover = coverTheScreen(desktop);
    ASSERT_TRUE(cover);

    testing::ManualExecutor timers;
    auto composer = X11CompositorFrameComposer::create(timers, desktop.server->display(), 2s);
    const base::Rect area{200, 150, 800, 600};
    auto display = composed(*composer, DisplayTarget{1}, area, cover->id);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->pixels, uncovered);

    auto window = composed(*composer, WindowTarget{red}, {100, 100, 600, 400}, cover->id);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pixels, std::vector<std::uint32_t>(600 * 400, 0xCC2222));
    EXPECT_FALSE(composed(*composer, WindowTarget{0x7FFFFF}, {0, 0, 10, 10}, cover->id));

    // Pictures keep it alive; a whole idle period without one lets the windows
    // go.
    timers.advance(1500ms);
    ASSERT_TRUE(composed(*composer, DisplayTarget{1}, area, cover->id));
    timers.advance(1500ms);
    EXPECT_TRUE(composer->composing());
    timers.advance(2000ms);
    EXPECT_FALSE(composer->composing());
    display = composed(*composer, DisplayTarget{1}, area, cover->id);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->pixels, uncovered);
    EXPECT_TRUE(composer->composing());

    // A stream composing from it watches: a still desktop keeps the windows while watched, and
    // a change beneath the covers is news at once.
    std::atomic<int> news{0};
    auto watch = composer->watch([&] { ++news; });
    timers.advance(6s);
    EXPECT_TRUE(composer->composing());
    EXPECT_EQ(timers.advance(6s), 0u) << "no idle check wakes while watched";
    desktop.paint(red, 0x00FF00);
    for (int i = 0; i < 2000 && news == 0; ++i) desktop.sync();
    EXPECT_GT(news, 0);
    auto changed = composed(*composer, DisplayTarget{1}, area, cover->id);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->changed.isEmpty());
    auto still = composed(*composer, DisplayTarget{1}, area, cover->id, changed->number);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->changed.isEmpty());
    watch.reset();
    timers.advance(4s);
    EXPECT_FALSE(composer->composing());
}

// A picture lent after the one the caller saw last tells what changed since; after an older one,
// or one of something else, all of it. Either way it is the whole picture.
TEST(X11CompositorFrameComposerTest, TellsWhatChangedSinceThePictureSeenLast) {
    ORVANTA_REQUIRE_X11_DESKTOP();
    desktop.setBackground(0x205080);
    const xcb_window_t red = desktop.window(100, 100, 600, 400, 0xCC2222);
    desktop.window(400, 300, 700, 500, 0x22CC22);
    const auto cover = coverTheScreen(desktop);
    ASSERT_TRUE(cover);
    testing::ManualExecutor timers;
    auto composer = X11CompositorFrameComposer::create(timers, desktop.server->display(), 2s);
    const base::Rect area{200, 150, 800, 600};
    const auto compose = [&](std::uint64_t held, CaptureTarget target = DisplayTarget{1}) {
        auto made = composed(*composer, target, area, cover->id, held);
        EXPECT_TRUE(made) << made.error();
        return made.value_or(Lent{});
    };

    const auto first = compose(0);
    EXPECT_EQ(first.changed, PixelArea::whole(800, 600)) << "a caller that saw nothing is told all of it";
    desktop.paint(red, 0x00FF00);
    desktop.sync();
    const auto second = compose(first.number);
    EXPECT_EQ(second.number, first.number + 1);
    // The red window's part within the area: from the area's corner to (700, 500) on the screen.
    EXPECT_EQ(second.changed, (PixelArea{0, 0, 500, 350}));
    EXPECT_EQ(second.pixels[0], 0x00FF00u);
    EXPECT_EQ(second.pixels, compose(0).pixels);

    const auto held = compose(0).number;
    composed(*composer, WindowTarget{red}, {100, 100, 600, 400}, cover->id);
    EXPECT_EQ(compose(held).changed, PixelArea::whole(800, 600)) << "another subject came between";
}

// What a picture took in is no news to the stream that composed it, which would otherwise come
// back for a picture with nothing new in it; a change after it is news.
TEST(X11CompositorFrameComposerTest, WhatAPictureTookInIsNoNewsToItsOwnStream) {
    ORVANTA_REQUIRE_X11_DESKTOP();
    const xcb_window_t red = desktop.window(100, 100, 600, 400, 0xCC2222);
    const auto cover = coverTheScreen(desktop);
    ASSERT_TRUE(cover);
    testing::ManualExecutor timers;
    auto composer = X11CompositorFrameComposer::create(timers, desktop.server->display(), 2s);
    const base::Rect area{0, 0, 800, 600};
    ASSERT_TRUE(composed(*composer, DisplayTarget{1}, area, cover->id));
    // Unwatched, nothing reads the compositor's news: the next picture takes the change in itself.
    desktop.paint(red, 0x00FF00);
    auto taken = composed(*composer, DisplayTarget{1}, area, cover->id);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->pixels[150 * 800 + 150], 0x00FF00u);

    std::atomic<int> news{0};
    auto watch = composer->watch([&] { ++news; });
    ASSERT_TRUE(composed(*composer, DisplayTarget{1}, area, cover->id, taken->number, watch.get()));
    EXPECT_EQ(news, 0) << "nothing changed since the picture the stream holds";
    desktop.paint(red, 0x0000FF);
    for (int i = 0; i < 2000 && news == 0; ++i) desktop.sync();
    EXPECT_GT(news, 0);
}

// A composer between the screen source and the real one, counting the pictures asked of it.
class CountingComposer final : public FrameComposer {
public:
    explicit CountingComposer(std::shared_ptr<FrameComposer> composer) : composer_(std::move(composer)) {}
    std::expected<void, std::string> compose(const CaptureTarget& target, const base::Rect& area,
                                             const std::set<std::uint32_t>& excluded, std::uint64_t held,
                                             const Watch* by, const PictureUse& use) override {
        auto made = composer_->compose(target, area, excluded, held, by, use);
        std::lock_guard lock(mutex_);
        ++compositions_;
        composed_.notify_all();
        return made;
    }
    std::unique_ptr<Watch> watch(std::function<void()> changed) override {
        return composer_->watch(std::move(changed));
    }
    std::uint64_t compositions() {
        std::lock_guard lock(mutex_);
        return compositions_;
    }
    bool waitForMoreThan(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        return composed_.wait_for(lock, 10s, [&] { return compositions_ > count; });
    }

private:
    const std::shared_ptr<FrameComposer> composer_;
    std::mutex mutex_;
    std::condition_variable composed_;
    std::uint64_t compositions_ = 0;
};

// A stream under the covers on virtual time that stands still between the steps: a look that
// found nothing new (another window changed) is no picture, so a change coming after it, while
// the stream has been idle for a second, is grabbed the moment it is told of, not an interval
// after that look.
TEST(X11CompositorFrameComposerTest, AChangeWhileTheStreamIsIdleIsGrabbedWhenNotified) {
    ORVANTA_REQUIRE_X11_DESKTOP();
    const xcb_window_t shown = desktop.window(100, 100, 600, 400, 0xCC2222);
    const xcb_window_t other = desktop.window(900, 100, 300, 200, 0x2222CC);
    const auto cover = coverTheScreen(desktop);
    ASSERT_TRUE(cover);
    testing::ManualExecutor timers;
    testing::ManualClock clock;
    auto composer =
        std::make_shared<CountingComposer>(X11CompositorFrameComposer::create(timers, desktop.server->display()));
    X11ScreenSource source(desktop.server->display(), composer, clock);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pictures;  // stamp, first pixel
    auto stream = source.openStream({WindowTarget{shown}, false, 60, {cover->id}});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start(
        [&](const ScreenImage& image) {
            std::lock_guard lock(mutex);
            pictures.emplace_back(image.ptsMicros,
                                  *reinterpret_cast<const std::uint32_t*>(image.pixels.data()) & 0xFFFFFF);
            arrived.notify_all();
        },
        [](std::string) {}));
    const auto pictureOf = [&](std::uint32_t colour) -> std::optional<std::uint64_t> {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 5s, [&] { return !pictures.empty() && pictures.back().second == colour; });
        if (pictures.empty() || pictures.back().second != colour) return std::nullopt;
        return pictures.back().first;
    };
    ASSERT_TRUE(pictureOf(0xCC2222));

    clock.advance(1s);
    const auto looks = composer->compositions();
    desktop.paint(other, 0x22CCCC);
    ASSERT_TRUE(composer->waitForMoreThan(looks)) << "the stream looks when told of a change";
    clock.advance(8ms);  // half an interval after that look
    const std::uint64_t drawn = clock.uptimeMicros();
    desktop.paint(shown, 0x00FF00);
    EXPECT_EQ(pictureOf(0x00FF00), drawn) << "the change waited for the pacer";
    (*stream)->stop();
}

// What a stream delivers, as 0xRRGGBB pixels, one picture after another.
class Pictures {
public:
    ScreenStream::ImageHandler handler() {
        return [this](const ScreenImage& image) {
            std::vector<std::uint32_t> pixels;
            for (int y = 0; y < image.height; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(image.pixels.data() + y * image.stride);
                for (int x = 0; x < image.width; ++x) pixels.push_back(row[x] & 0xFFFFFF);
            }
            std::lock_guard lock(mutex_);
            pictures_.push_back(std::move(pixels));
            arrived_.notify_all();
        };
    }
    bool waitFor(const std::function<bool(const std::vector<std::uint32_t>&)>& wanted) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 10s, [&] { return !pictures_.empty() && wanted(pictures_.back()); });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::vector<std::uint32_t>> pictures_;
};

// The screen source switches to this composer while it excludes windows: a display stream and a
// window stream under the covers show what is drawn beneath them as it is drawn, though the
// screen itself shows no change.
TEST(X11CompositorFrameComposerTest, StreamsUnderTheCoversFollowTheDesktop) {
    ORVANTA_REQUIRE_X11_DESKTOP();
    desktop.setBackground(0x205080);
    const xcb_window_t red = desktop.window(100, 100, 600, 400, 0xCC2222);
    const auto uncovered = desktop.pixels(0, 0, 1920, 1080);
    const auto cover = coverTheScreen(desktop);
    ASSERT_TRUE(cover);

    testing::ManualExecutor timers;
    X11ScreenSource source(desktop.server->display(),
                           X11CompositorFrameComposer::create(timers, desktop.server->display()));
    const auto content = source.content();
    ASSERT_TRUE(content && content->displays.size() == 1);
    auto display = source.openStream({DisplayTarget{content->displays[0].id}, false, 60, {cover->id}});
    auto window = source.openStream({WindowTarget{red}, false, 60, {cover->id}});
    ASSERT_TRUE(display && window);
    Pictures ofDisplay;
    Pictures ofWindow;
    ASSERT_TRUE((*display)->start(ofDisplay.handler(), [](std::string) {}));
    ASSERT_TRUE((*window)->start(ofWindow.handler(), [](std::string) {}));
    EXPECT_TRUE(ofDisplay.waitFor([&](const auto& picture) { return picture == uncovered; }));
    EXPECT_TRUE(ofWindow.waitFor([](const auto& picture) { return picture[0] == 0xCC2222; }));

    for (const std::uint32_t colour : {0xFFFFFFu, 0x22CC22u}) {
        desktop.paint(red, colour);
        EXPECT_TRUE(ofDisplay.waitFor([&](const auto& picture) { return picture[150 * 1920 + 150] == colour; }));
        EXPECT_TRUE(ofWindow.waitFor([&](const auto& picture) { return picture[0] == colour; }));
    }
    EXPECT_EQ(desktop.pixels(150, 150, 1, 1), std::vector<std::uint32_t>{0});
    (*display)->stop();
    (*window)->stop();
}

}  // namespace
}  // namespace orvanta::platform::x11
