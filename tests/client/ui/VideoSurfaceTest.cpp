// The video surface on a private X server with a window manager: the host's pictures painted on
// both paths, input made by XTest reaching the model's callbacks, and the display's failure path.
#include "client/ui/VideoSurface.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "PaintedPictures.h"
#include "XTestDriver.h"
#include "base/Base64.h"
#include "host/desktop/InputInjector.h"
#include "platform/x11/X11InputSink.h"
#include "support/HostVideoStream.h"
#include "support/ManualExecutor.h"
#include "support/QtWidgetsApp.h"
#include "support/XvfbFixture.h"

// Sizes in failure messages.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }

namespace orvanta::client {
namespace {

using namespace std::chrono_literals;
using Path = VideoSurface::PaintPath;

// The host's own pictures shown at their size come back at 44 dB or more on either path; a wrong
// matrix, range, chroma placement or a shift by one pixel falls well below this.
constexpr double kMinPsnr = 40.0;

// The session as the surface sees it: what it bound, and each failure it reported.
class FakeVideoSource final : public VideoSource {
public:
    void bindVideoDisplay(std::weak_ptr<VideoDisplay> display) override { display_ = std::move(display); }
    void unbindVideoDisplay() override { display_.reset(); }
    bool videoDisplayFailed() override {
        ++failures;
        return !std::exchange(awaitingKeyframe_, true);
    }

    bool bound() const { return !display_.expired(); }
    // Hands a sample over as the session does; a keyframe ends the wait.
    bool feed(const std::shared_ptr<const VideoSample>& sample, base::Micros delay = {}) {
        auto display = display_.lock();
        if (!display || (awaitingKeyframe_ && !sample->keyframe)) return false;
        if (sample->keyframe) awaitingKeyframe_ = false;
        return display->display(sample, delay);
    }

    int failures = 0;

private:
    std::weak_ptr<VideoDisplay> display_;
    bool awaitingKeyframe_ = false;
};

std::vector<std::vector<std::uint32_t>> testPictures(int width, int height, int count) {
    std::vector<std::vector<std::uint32_t>> pictures;
    for (int i = 0; i < count; ++i) pictures.push_back(testing::testPicture(width, height, i));
    return pictures;
}

class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ORVANTA_REQUIRE_XVFB(testing::XvfbOptions{.windowManager = true});
        displayName = display;
        testing::qtWidgetsApp();
    }
    void TearDown() override { window.reset(); }

    // A window of `size` holding the surface (with the widgets given beside and above it), shown
    // and active.
    void open(QSize size, Path path = Path::automatic, QWidget* beside = nullptr, QWidget* above = nullptr) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (above) layout->addWidget(above);
        surface = new VideoSurface(main, main.clock(), path);
        surface->setFixedSize(size);
        layout->addWidget(surface);
        if (beside) layout->addWidget(beside);
        surface->onInput = [this](const SurfaceInput& input) { inputs.push_back(input); };
        surface->onPainted = [this](std::uint64_t) { ++painted; };
        // Counted here, not in a test's local: closing the window in TearDown hides the surface,
        // which reports that too.
        surface->onGeometryChange = [this] { ++geometryChanges; };
        window->move(40, 40);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        surface->setSource(source);
    }
    // Samples handed over, each painted before the next.
    void showAll(const testing::HostVideoStream& stream) {
        for (const auto& sample : stream.samples) {
            const int before = painted;
            ASSERT_TRUE(source->feed(sample));
            ASSERT_TRUE(waitFor([&] { return painted > before; })) << "sample " << sample->seq;
        }
    }
    // Runs the main executor, where decoded pictures arrive, beside Qt's events.
    bool waitFor(const std::function<bool()>& done) {
        return QTest::qWaitFor(
            [&] {
                main.runUntilIdle();
                return done();
            },
            5000);
    }
    QPoint onScreen(QPointF inSurface) const { return surface->mapToGlobal(inSurface.toPoint()); }
    std::vector<SurfacePointer> pointers() const {
        std::vector<SurfacePointer> found;
        for (const auto& input : inputs)
            if (auto* p = std::get_if<SurfacePointer>(&input)) found.push_back(*p);
        return found;
    }
    std::vector<SurfaceKey> keys() const {
        std::vector<SurfaceKey> found;
        for (const auto& input : inputs)
            if (auto* k = std::get_if<SurfaceKey>(&input)) found.push_back(*k);
        return found;
    }
    // Lets Qt read what the X server has queued.
    static void settle() { QTest::qWait(50); }

    std::string displayName;
    testing::ManualExecutor main;
    std::shared_ptr<FakeVideoSource> source = std::make_shared<FakeVideoSource>();
    std::unique_ptr<QWidget> window;
    VideoSurface* surface = nullptr;
    std::vector<SurfaceInput> inputs;
    int painted = 0;
    int geometryChanges = 0;
};

TEST_F(SurfaceTest, PaintsTheHostsPicturesSharplyOnBothPaths) {
    const struct {
        Path path;
        int width, height;  // BT.601 below 1280 x 720, BT.709 from it
    } cases[] = {
        {Path::openGL, 320, 240}, {Path::openGL, 1280, 720}, {Path::raster, 320, 240}, {Path::raster, 1280, 720}};
    for (const auto& c : cases) {
        const std::string name = std::string(c.path == Path::openGL ? "opengl" : "raster") + "-" +
                                 std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(name);
        const auto pictures = testPictures(c.width, c.height, 3);
        const auto stream = testing::encodeAsHost(pictures, c.width, c.height);
        ASSERT_EQ(stream.samples.size(), 3u);
        ASSERT_NO_FATAL_FAILURE(open({c.width, c.height}, c.path, nullptr, new QLabel("above")));
        surface->setStreamSize({static_cast<double>(c.width), static_cast<double>(c.height)});
        ASSERT_NO_FATAL_FAILURE(showAll(stream));
        EXPECT_EQ(surface->paintPath(), c.path) << "no fallback under Mesa's software renderer";
        const QImage grab = surface->grab().toImage();
        grab.save(testing::artifactPath("video-surface-" + name + ".png"));
        ASSERT_EQ(grab.size(), QSize(c.width, c.height));
        EXPECT_GT(testing::psnr(grab, pictures.back(), c.width, c.height), kMinPsnr);
        // The window itself, below a strip that moves the surface off the window's corner.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return testing::psnr(testing::shownOnScreen(*surface), pictures.back(), c.width, c.height) > kMinPsnr;
            },
            5000));
        window.reset();
    }
}

TEST_F(SurfaceTest, LetterboxBarsAreBlackAndImmersiveFillsTheView) {
    const auto pictures = testPictures(320, 180, 1);
    const auto stream = testing::encodeAsHost(pictures, 320, 180);
    ASSERT_NO_FATAL_FAILURE(open({320, 320}));
    surface->setStreamSize({320, 180});
    ASSERT_NO_FATAL_FAILURE(showAll(stream));
    QImage grab = surface->grab().toImage();
    EXPECT_EQ(grab.pixelColor(160, 10), QColor(Qt::black));
    EXPECT_NE(grab.pixelColor(160, 160), QColor(Qt::black));

    // The picture on screen follows the view without a new one.
    geometryChanges = 0;
    surface->setImmersive(true);
    EXPECT_EQ(geometryChanges, 1);
    EXPECT_TRUE(waitFor([&] {
        grab = surface->grab().toImage();
        return grab.pixelColor(160, 10) != QColor(Qt::black);
    }));
    grab.save(testing::artifactPath("video-surface-immersive.png"));
}

TEST_F(SurfaceTest, HoldsPicturesForTheVideoDelay) {
    const auto stream = testing::encodeAsHost(testPictures(160, 96, 2), 160, 96);
    ASSERT_NO_FATAL_FAILURE(open({160, 96}));
    ASSERT_TRUE(source->feed(stream.samples[0], 100ms));
    ASSERT_TRUE(waitFor([&] { return surface->presenter().heldPictures() == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(painted, 0);
    main.advance(100ms);
    EXPECT_TRUE(waitFor([&] { return painted == 1; }));
}

TEST_F(SurfaceTest, ACorruptSampleTakesTheFailurePathAndAKeyframeRecovers) {
    const auto pictures = testPictures(320, 240, 4);
    auto stream = testing::encodeAsHost(pictures, 320, 240);
    ASSERT_NO_FATAL_FAILURE(open({320, 240}));
    surface->setStreamSize({320, 240});
    int keyframeRequests = 0;
    surface->onRendererFailure = [&] { ++keyframeRequests; };
    // On screen first: a picture still on its way would be the next one painted.
    ASSERT_TRUE(source->feed(stream.samples[0]));
    ASSERT_TRUE(waitFor([&] { return painted == 1; }));

    auto corrupt = std::make_shared<VideoSample>(*stream.samples[1]);
    corrupt->avcc = testing::damagedSlices(corrupt->avcc);
    EXPECT_TRUE(source->feed(corrupt)) << "taken before it is decoded";
    ASSERT_TRUE(waitFor([&] { return source->failures > 0; }));
    EXPECT_EQ(source->failures, 1);
    EXPECT_EQ(keyframeRequests, 1);
    EXPECT_FALSE(source->feed(stream.samples[2])) << "the stream waits for a keyframe";

    // The host's answer: a fresh keyframe of the current picture.
    auto key = testing::encodeAsHost({pictures[3]}, 320, 240);
    const int before = painted;
    ASSERT_TRUE(source->feed(key.samples[0]));
    ASSERT_TRUE(waitFor([&] { return painted > before; }));
    EXPECT_GT(testing::psnr(surface->grab().toImage(), pictures[3], 320, 240), kMinPsnr);
    EXPECT_EQ(keyframeRequests, 1);
}

TEST_F(SurfaceTest, ABurstOfSamplesEndsWithTheNewestPictureOnScreen) {
    auto pictures = testPictures(320, 240, 6);
    // Test pictures of one parity look alike: a shade of blue of its own tells each apart.
    for (std::uint32_t i = 0; i < pictures.size(); ++i) {
        for (auto& pixel : pictures[i]) pixel ^= i << 5;
    }
    const auto stream = testing::encodeAsHost(pictures, 320, 240);
    ASSERT_NO_FATAL_FAILURE(open({320, 240}, Path::raster));
    surface->setStreamSize({320, 240});
    for (const auto& sample : stream.samples) ASSERT_TRUE(source->feed(sample));
    ASSERT_TRUE(waitFor([&] {
        return painted > 0 && surface->presenter().queuedSamples() == 0 && !surface->presenter().hasPictureDue() &&
               testing::psnr(surface->grab().toImage(), pictures.back(), 320, 240) > kMinPsnr;
    }));
    EXPECT_EQ(static_cast<std::uint64_t>(painted) + surface->presenter().droppedPictures(), pictures.size())
        << "each picture painted or dropped, none twice";
}

// A full-screen view of 1920 x 1080 showing host displays of other shapes: the picture covers the
// view and overflows it (a 16:10 or 4:3 host), or is smaller than it (a stream still the window's
// size when full screen begins).
class ImmersiveSurfaceTest : public SurfaceTest {
protected:
    static constexpr QSize kView{1920, 1080};
    struct Shape {
        const char* name;
        int width, height;
    };

    // The host's pictures of `shape`, each painted on the libswscale path; the last one's
    // screenshot is kept.
    void showImmersive(const Shape& shape, int count) {
        pictures = testPictures(shape.width, shape.height, count);
        const auto stream = testing::encodeAsHost(pictures, shape.width, shape.height);
        ASSERT_NO_FATAL_FAILURE(open(kView, Path::raster));
        surface->setImmersive(true);
        surface->setStreamSize({static_cast<double>(shape.width), static_cast<double>(shape.height)});
        ASSERT_NO_FATAL_FAILURE(showAll(stream));
        ASSERT_TRUE(surface->conversionFigures());
        grab = surface->grab().toImage();
        grab.save(testing::artifactPath(std::string("video-surface-immersive-") + std::to_string(shape.width) + "x" +
                                        std::to_string(shape.height) + ".png"));
    }
    // The last picture as the view should show it: scaled over the video rectangle, cut by the view.
    QImage expected(const Shape& shape) const {
        const QImage picture(reinterpret_cast<const uchar*>(pictures.back().data()), shape.width, shape.height,
                             QImage::Format_RGB32);
        const base::Rect video = surface->videoRect();
        return picture
            .scaled(static_cast<int>(std::lround(video.width)), static_cast<int>(std::lround(video.height)),
                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .copy(static_cast<int>(std::lround(-video.x)), static_cast<int>(std::lround(-video.y)), kView.width(),
                  kView.height());
    }
    static std::uint64_t pixels(QSize size) { return static_cast<std::uint64_t>(size.width()) * size.height(); }

    std::vector<std::vector<std::uint32_t>> pictures;
    QImage grab;
};

TEST_F(ImmersiveSurfaceTest, ConvertsNoMorePixelsThanTheViewHoldsIntoImagesMadeOnce) {
    for (const Shape shape : {Shape{"16:10", 1680, 1050}, Shape{"4:3", 1440, 1080}}) {
        SCOPED_TRACE(shape.name);
        ASSERT_NO_FATAL_FAILURE(showImmersive(shape, 4));
        const ConversionFigures figures = *surface->conversionFigures();
        EXPECT_GE(figures.conversions, pictures.size());
        EXPECT_LE(figures.convertedPixels, figures.conversions * pixels(kView));
        EXPECT_LE(figures.imagesMade, 2u) << "made for the view, not for each picture";
        window.reset();
    }
}

TEST_F(ImmersiveSurfaceTest, PaintingCopiesAPictureAlreadyMadeAtTheViewsSizeElsewhere) {
    for (const Shape shape : {Shape{"overflowing, 16:10", 1680, 1050}, Shape{"smaller, 16:9", 1280, 720}}) {
        SCOPED_TRACE(shape.name);
        ASSERT_NO_FATAL_FAILURE(showImmersive(shape, 3));
        const ConversionFigures figures = *surface->conversionFigures();
        EXPECT_EQ(figures.conversionsOnPaintingThread, 0u);
        EXPECT_EQ(figures.lastConverted, kView);
        // The part of the host's picture the view shows, where it belongs: 31 dB here and 36 dB for
        // the smaller picture; shown two rows too low, the first falls to 26 dB.
        EXPECT_GT(testing::psnr(grab, expected(shape)), 30.0);
        window.reset();
    }
}

TEST_F(ImmersiveSurfaceTest, ClosedWhileAPictureIsConvertingLeavesNothingBehind) {
    const auto stream = testing::encodeAsHost(testPictures(1680, 1050, 1), 1680, 1050);
    ASSERT_NO_FATAL_FAILURE(open(kView, Path::raster));
    surface->setImmersive(true);
    surface->setStreamSize({1680, 1050});
    ASSERT_TRUE(source->feed(stream.samples[0]));
    // Taken for conversion once an image is made for it.
    ASSERT_TRUE(waitFor([&] { return surface->conversionFigures()->imagesMade > 0; }));
    window.reset();
    QTest::qWait(50);
}

// Trackpad deltas are points on the view, sent as pixels of the stream; a wheel sends lines.
TEST_F(SurfaceTest, TrackpadDeltasScrollByStreamPixels) {
    // A 2000 x 1125 stream across a 1000-point-wide view.
    ASSERT_NO_FATAL_FAILURE(open({1000, 600}));
    surface->setStreamSize({2000, 1125});
    const struct {
        QPoint pixels, angle;
        std::optional<double> dx, dy;
    } cases[] = {
        {{0, 10}, {0, 120}, 0.0, 20.0},         {{-7, 0}, {-120, 0}, -14.0, 0.0}, {{0, 1000}, {0, 12000}, 0.0, 500.0},
        {{0, -1000}, {0, -12000}, 0.0, -500.0}, {{}, {0, 120}, 0.0, 16.0},        {{}, {}, std::nullopt, std::nullopt},
    };
    const QPointF centre(500, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixels.x()) + "," + std::to_string(c.pixels.y()));
        inputs.clear();
        QWheelEvent wheel(centre, surface->mapToGlobal(centre), c.pixels, c.angle, Qt::NoButton, Qt::NoModifier,
                          c.pixels.isNull() ? Qt::NoScrollPhase : Qt::ScrollUpdate, false);
        QApplication::sendEvent(surface, &wheel);
        const auto sent = pointers();
        if (!c.dy) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].action, "scroll");
        EXPECT_EQ(sent[0].point, (NormalizedPoint{0.5, 0.5}));
        EXPECT_EQ(std::pair(sent[0].dx, sent[0].dy), std::pair(c.dx, c.dy));
    }
}

TEST_F(SurfaceTest, PointerAndWheelBecomeNormalisedInput) {
    // A 16:9 stream in a 400 x 300 view: the video spans y 37.5 ... 262.5.
    ASSERT_NO_FATAL_FAILURE(open({400, 300}));
    surface->setStreamSize({1600, 900});
    testing::XTestDriver user(displayName);
    const auto at = [&](double x, double y) {
        const QPoint p = onScreen({x, y});
        user.moveTo(p.x(), p.y());
    };
    // What a user's input brings takes its time under load; what it must not bring is looked for
    // after a short wait.
    const auto received = [&](std::size_t count) {
        return QTest::qWaitFor([&] { return pointers().size() >= count; }, 5000);
    };

    at(200, 150);
    ASSERT_TRUE(received(1));
    EXPECT_EQ(pointers().back(), (SurfacePointer{"move", NormalizedPoint{0.5, 0.5}, {}, {}}));
    inputs.clear();
    at(200, 10);  // the bar above the video
    settle();
    EXPECT_TRUE(pointers().empty());

    // A double click: down, up, double, up.
    at(100, 150);
    ASSERT_TRUE(received(1));
    inputs.clear();
    user.click(user.kLeft);
    ASSERT_TRUE(received(2));
    user.click(user.kLeft);
    ASSERT_TRUE(received(4));
    const NormalizedPoint quarter{0.25, 0.5};
    EXPECT_EQ(
        pointers(),
        (std::vector<SurfacePointer>{
            {"down", quarter, {}, {}}, {"up", quarter, {}, {}}, {"double", quarter, {}, {}}, {"up", quarter, {}, {}}}));
    inputs.clear();
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);

    // A drag leaving the video keeps going along its edge; the release is sent there too.
    user.button(user.kLeft, true);
    at(100, 5);
    user.button(user.kLeft, false);
    ASSERT_TRUE(received(3));
    const NormalizedPoint top{0.25, 0};
    EXPECT_EQ(pointers(),
              (std::vector<SurfacePointer>{{"down", quarter, {}, {}}, {"drag", top, {}, {}}, {"up", top, {}, {}}}));
    inputs.clear();

    // A click in the bar sends nothing.
    user.click(user.kLeft);
    settle();
    EXPECT_TRUE(pointers().empty());
    at(300, 150);
    ASSERT_TRUE(received(1));
    inputs.clear();
    user.click(user.kRight);
    user.click(user.kMiddle);
    user.click(user.kWheelUp);
    user.click(user.kWheelLeft);
    ASSERT_TRUE(received(4));
    const NormalizedPoint threeQuarters{0.75, 0.5};
    EXPECT_EQ(pointers(), (std::vector<SurfacePointer>{{"right", threeQuarters, {}, {}},
                                                       {"middle", threeQuarters, {}, {}},
                                                       {"scroll", threeQuarters, 0.0, 16.0},
                                                       {"scroll", threeQuarters, 16.0, 0.0}}));
}

TEST_F(SurfaceTest, MovesOverAnInactiveWindowSendNothing) {
    ASSERT_NO_FATAL_FAILURE(open({400, 300}));
    surface->setStreamSize({1600, 900});
    QWidget other;
    other.resize(200, 200);
    other.move(600, 40);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    testing::XTestDriver user(displayName);
    const QPoint p = onScreen({200, 150});
    user.moveTo(p.x(), p.y());
    user.moveTo(p.x() + 10, p.y());
    settle();
    EXPECT_TRUE(pointers().empty());
}

TEST_F(SurfaceTest, KeysReachTheHostExceptTheWindowsOwnShortcuts) {
    auto* button = new QPushButton("設定");
    ASSERT_NO_FATAL_FAILURE(open({400, 300}, Path::automatic, button));
    // The application's own Ctrl+Q must not take the chord from the host.
    int quits = 0;
    auto* quit = new QAction(window.get());
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window->addAction(quit);
    QObject::connect(quit, &QAction::triggered, [&] { ++quits; });
    int fullScreen = 0, settings = 0, navigation = 0;
    surface->onToggleFullScreen = [&] { ++fullScreen; };
    surface->onOpenSettings = [&] { ++settings; };
    surface->onFocusNavigation = [&] { ++navigation; };
    testing::XTestDriver user(displayName);
    surface->setFocus();
    using X = testing::XTestDriver;

    user.chord({X::kKeyA});
    user.chord({X::kKeyTab});
    user.chord({X::kKeyControl, X::kKeyQ});
    user.chord({X::kKeyEscape});
    settle();
    using Phase = SurfaceKey::Phase;
    const std::vector<SurfaceKey> expected = {
        {Phase::press, X::kKeyA, "a", false},         {Phase::release, X::kKeyA, "a", false},
        {Phase::press, X::kKeyTab, "\t", false},      {Phase::release, X::kKeyTab, "\t", false},
        {Phase::press, X::kKeyControl, "", false},    {Phase::press, X::kKeyQ, "\x11", false},
        {Phase::release, X::kKeyQ, "\x11", false},    {Phase::release, X::kKeyControl, "", false},
        {Phase::press, X::kKeyEscape, "\x1b", false}, {Phase::release, X::kKeyEscape, "\x1b", false},
    };
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(surface->hasFocus()) << "Tab went to the host, not to the next widget";

    inputs.clear();
    user.chord({X::kKeyControl, X::kKeyComma});
    user.chord({X::kKeyControl, X::kKeySuper, X::kKeyF});
    user.chord({X::kKeySuper, X::kKeyShift, X::kKeyN});
    surface->setImmersive(true);
    user.chord({X::kKeyEscape});
    settle();
    EXPECT_EQ(std::tuple(settings, fullScreen, navigation), std::tuple(1, 2, 1));
    for (const auto& key : keys()) {
        if (key.phase == Phase::press) {
            EXPECT_TRUE(key.x11KeyCode == X::kKeyControl || key.x11KeyCode == X::kKeySuper ||
                        key.x11KeyCode == X::kKeyShift)
                << "a shortcut's key reached the host: " << key.x11KeyCode;
        }
    }
}

TEST_F(SurfaceTest, AWheelTurnScrollsTheHostTheWayItScrollsHere) {
    ASSERT_NO_FATAL_FAILURE(open({400, 300}));
    surface->setStreamSize({1600, 900});
    testing::XTestDriver user(displayName);
    const QPoint centre = onScreen({200, 150});
    user.moveTo(centre.x(), centre.y());
    settle();
    // The host's injector on this same server takes the surface's scrolls as a host would.
    testing::ManualExecutor hostQueue;
    auto sink = platform::x11::X11InputSink::open(hostQueue, displayName);
    ASSERT_TRUE(sink) << sink.error();
    host::InputInjector injector(hostQueue, hostQueue.clock(), **sink, [](std::string) {});
    const auto bounds = (*sink)->displayBounds(std::nullopt);
    ASSERT_TRUE(bounds);

    for (const std::uint8_t wheel :
         {testing::XTestDriver::kWheelUp, testing::XTestDriver::kWheelDown, testing::XTestDriver::kWheelLeft}) {
        SCOPED_TRACE(int{wheel});
        inputs.clear();
        for (int notch = 0; notch < 3; ++notch) user.click(wheel);
        QTest::qWaitFor([&] { return pointers().size() >= 3; }, 5000);
        settle();
        const auto local = pointers();
        ASSERT_EQ(local.size(), 3u);
        inputs.clear();
        for (const auto& scroll : local) {
            protocol::PointerInput input;
            input.action = "scroll";
            input.x = centre.x() / bounds->width;
            input.y = centre.y() / bounds->height;
            input.dx = scroll.dx;
            input.dy = scroll.dy;
            EXPECT_EQ(injector.handle(input, "client"), host::InputInjector::Result::ok);
        }
        QTest::qWaitFor([&] { return pointers().size() >= local.size(); }, 5000);
        settle();
        // One notch here is one notch there, the same way round.
        const auto amounts = [](const auto& scrolls) {
            std::vector<std::pair<std::optional<double>, std::optional<double>>> out;
            for (const auto& scroll : scrolls) out.emplace_back(scroll.dx, scroll.dy);
            return out;
        };
        EXPECT_EQ(amounts(pointers()), amounts(local));
    }
}

TEST_F(SurfaceTest, ShowsTheHostsCursorOverTheVideoOnly) {
    ASSERT_NO_FATAL_FAILURE(open({400, 300}));
    surface->setStreamSize({1600, 900});
    testing::XTestDriver user(displayName);
    const auto at = [&](double x, double y) {
        const QPoint p = onScreen({x, y});
        user.moveTo(p.x(), p.y());
        settle();
    };
    at(200, 150);
    EXPECT_EQ(surface->cursor().shape(), Qt::BlankCursor) << "no image yet: the host's pointer is in the picture";

    QImage arrow(8, 8, QImage::Format_ARGB32);
    arrow.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    arrow.save(&buffer, "PNG");
    const protocol::CursorPosition::Shape shape{
        base::base64Encode({reinterpret_cast<const std::uint8_t*>(png.data()), static_cast<std::size_t>(png.size())}),
        8, 8, 4, 4};
    surface->updateCursor(shape, 1.9);
    ASSERT_TRUE(surface->remoteCursor());
    EXPECT_EQ(surface->cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(surface->cursor().pixmap().size(), QSize(16, 16)) << "the scale in steps of a quarter: 2";
    at(200, 10);
    EXPECT_EQ(surface->cursor().shape(), Qt::ArrowCursor) << "the bars keep the local pointer";

    surface->updateCursor(protocol::CursorPosition::Shape{"", 8, 8, 4, 4}, 1);
    EXPECT_FALSE(surface->remoteCursor());
    at(200, 150);
    EXPECT_EQ(surface->cursor().shape(), Qt::BlankCursor);
}

TEST_F(SurfaceTest, FocusLossAndDismantlingReleaseInput) {
    auto* button = new QPushButton("設定");
    button->setFocusPolicy(Qt::StrongFocus);
    ASSERT_NO_FATAL_FAILURE(open({400, 300}, Path::automatic, button));
    int lost = 0;
    surface->onFocusLost = [&] { ++lost; };
    surface->setFocus();
    button->setFocus();
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(source->bound());
    window.reset();
    EXPECT_EQ(lost, 2);
    EXPECT_FALSE(source->bound());
}

}  // namespace
}  // namespace orvanta::client
