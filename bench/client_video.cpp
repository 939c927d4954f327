// The client's video at 1080p on desktop-like content encoded by the host's own converter and
// encoder: each sample from its hand-over to the surface until its picture reached the window, on
// the OpenGL and the libswscale paths of a full-screen surface on a private Xvfb, next to the bare
// libavcodec decode of the same samples in the same run. Also 60 samples a second sustained
// through the event loop (run under `taskset -c 0,1`; Xvfb is moved to the other cores), with the
// process's CPU and resident memory.
//
// Measured on a shared 8-core AMD EPYC at 2.6 GHz (Release, Xvfb with Mesa's llvmpipe, load 14-27
// from other builds, two runs), pinned to cores 0 and 1:
// - libswscale path, the one chosen without a graphics processor: received to painted p50 5.0 ms,
//   p95 9.0-11.0 ms beside a bare decode of p50 3.8 ms, p95 4.6-4.9 ms (p95 ratio 2.0-2.2, p50 1.3;
//   the conversion straight into the window's store takes 0.7 ms a picture); 60 a second held
//   (59.6-59.8 painted, 4-9 of 1200 dropped) on 0.30-0.31 of a core; resident 136 MB when it
//   runs alone, 200 MB after the OpenGL runs in the same process.
// - OpenGL path on llvmpipe: p50 64-84 ms, 9-11 pictures a second, a whole core, 208 MB; a
//   software rasterizer is why the surface picks the libswscale path there.
//
// The client's video path (BM_VideoPath60fps): a panning full-screen animation at 60 frames a
// second from a network thread through the stream assembler, the session and the surface, 10 s,
// pinned to cores 0 and 1, load 14-17 from other builds. Decoding on the main thread, as before:
// 1080p acknowledged 600 of 600 but late (after arrival p50 15.7 ms, p95 67 ms, worst 87 ms),
// 440 painted (p50 17 ms, p95 54 ms); 720p p50 4.9 ms, p95 15 ms. Decoding on the display's own
// thread: 1080p acknowledged 600 of 600 at p50 0.1-0.2 ms, p95 4-8 ms, 587-600 painted (p50
// 15-18 ms, p95 48-119 ms); 720p p50 0.8-1.4 ms, p95 3.6-4.1 ms, 594-599 painted (p50 5.7 ms,
// p95 14-20 ms). The bare decode beside it: 1080p p50 10 ms, p95 14-22 ms; 720p p50 4.3-4.5 ms.
// On the same machine at rest (load 0.5): 1080p acknowledged 600 of 600 at p50 2.9 ms, p95 6.2 ms,
// worst 8.8 ms; 600 painted at p50 10.3 ms, p95 13.9 ms beside a bare decode of p50 9.2 ms, p95
// 11.5 ms; 720p acknowledged at p50 3.0 ms, p95 5.1 ms, painted at p50 4.8 ms, p95 7.2 ms beside a
// bare decode of p50 4.1 ms, p95 5.2 ms.
//
// Full screen on 1920 x 1080 (immersive) on the libswscale path, at rest (load 1-2), pinned to
// cores 0 and 1: the main thread's time per picture painted, p50 / p95, and its share of a core.
// Before, a stream of another shape was scaled whole on the main thread into an image of the size
// it overflows the view by: 1920x1080 0.75 / 1.2 ms, 4.7 %; 1680x1050 3.5 / 3.9 ms, 20 %;
// 1440x1080 3.5 / 4.0 ms, 21 %; 2048x1536 3.7 / 4.8 ms, 24 %; 1280x720 2.0 / 2.2 ms, 12 %. Now
// only the part shown is converted, on the view's own thread, and painting copies it (medians of
// five runs): 1920x1080 0.77 / 0.96 ms; 1680x1050 0.81 / 0.97 ms; 1440x1080 0.94 / 1.16 ms;
// 2048x1536 0.71 / 1.00 ms; 1280x720 0.73 / 1.1 ms; 4-8 % of a core each, all 60 pictures a
// second; the whole process 0.5-0.85 of a core (1.3 for 2048x1536, whose decode is the larger).
// A run now and then has a p95 near 3.5 ms in any of the cases, the 1920x1080 one included.
//
// ORVANTA_BENCH_SECONDS sets the sustained runs' length (20 by default, 10 for the video path).
#include <utility>

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "BenchDesktop.h"
#include "BenchFigures.h"
#include "client/session/SessionVideo.h"
#include "client/ui/SessionView.h"
#include "client/ui/VideoSurface.h"
#include "client/viewer/ClientModel.h"
#include "clipboard/ClipboardSync.h"
#include "host/transport/HTTPServer.h"
#include "host/transport/WebSocket.h"
#include "platform/beast/BeastHttpClient.h"
#include "platform/beast/BeastWebSocketClient.h"
#include "platform/pulse/PulseAudioOutput.h"
#include "platform/qt/QtMainExecutor.h"
#include "protocol/StreamConfig.h"
#include "support/AacTone.h"
#include "support/FakePasteboard.h"
#include "support/HostVideoStream.h"
#include "support/LoopbackHostServer.h"
#include "support/MemorySecretStore.h"
#include "support/MemorySettings.h"
#include "support/PulseFixture.h"
#include "support/XvfbFixture.h"

namespace {

using namespace orvanta;
using namespace orvanta::bench;
using Path = client::VideoSurface::PaintPath;
using namespace std::chrono_literals;

constexpr int kSamples = 300;

// The session's side of the hand-off: samples go straight to the bound display.
class DirectSource final : public client::VideoSource {
public:
    void bindVideoDisplay(std::weak_ptr<client::VideoDisplay> display) override { display_ = std::move(display); }
    void unbindVideoDisplay() override { display_.reset(); }
    bool videoDisplayFailed() override { return false; }
    bool feed(const std::shared_ptr<const client::VideoSample>& sample) {
        auto display = display_.lock();
        return display && display->display(sample, {});
    }

private:
    std::weak_ptr<client::VideoDisplay> display_;
};

// One Xvfb kept off this process's cores, a Qt application on it, and the samples.
struct Stage {
    std::unique_ptr<orvanta::testing::XvfbServer> server;
    orvanta::testing::HostVideoStream stream;
    std::size_t sampleBytes = 0;

    static Stage* shared() {
        static Stage* stage = [] {
            auto* s = new Stage;
            auto started = orvanta::testing::XvfbServer::start({.width = kWidth, .height = kHeight});
            if (!started) return static_cast<Stage*>(nullptr);
            s->server = std::move(*started);
            keepOffOurCores(s->server->pid());
            ::setenv("DISPLAY", s->server->display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            static int argc = 1;
            static char name[] = "bench_client_video";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
            Desktop desktop;
            std::vector<std::vector<std::uint32_t>> pictures;
            for (int frame = 0; frame < kSamples; ++frame) pictures.push_back(desktop.render(frame));
            s->stream = orvanta::testing::encodeAsHost(pictures, kWidth, kHeight);
            for (const auto& sample : s->stream.samples) s->sampleBytes += sample->avcc.size();
            return s;
        }();
        return stage;
    }
};

// libavcodec alone, set up as the surface's decoder is: avcC, low delay, its threads.
class BareDecoder {
public:
    explicit BareDecoder(const client::H264Format& format) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        const base::Bytes avcC = format.avcC();
        context_->extradata = static_cast<std::uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(avcC.begin(), avcC.end(), context_->extradata);
        context_->extradata_size = static_cast<int>(avcC.size());
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->thread_count = client::VideoDecoder::kThreads;
        avcodec_open2(context_, codec, nullptr);
    }
    ~BareDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

    double decodeMillis(const client::VideoSample& sample) {
        const std::uint64_t started = now();
        av_new_packet(packet_, static_cast<int>(sample.avcc.size()));
        std::copy(sample.avcc.begin(), sample.avcc.end(), packet_->data);
        avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        while (avcodec_receive_frame(context_, frame_) == 0) av_frame_unref(frame_);
        return static_cast<double>(now() - started) / 1000;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = av_packet_alloc();
    AVFrame* frame_ = av_frame_alloc();
};

// A full-screen surface bound to a direct source, shown and painted once.
struct Viewer {
    explicit Viewer(Path path) : surface(main, base::SystemClock::shared(), path) {
        surface.setStreamSize({kWidth, kHeight});
        surface.setFixedSize(kWidth, kHeight);
        surface.move(0, 0);
        surface.show();
        surface.setSource(source);
        surface.onPainted = [this](std::uint64_t received) {
            latencies.push_back(static_cast<double>(now() - received) / 1000);
        };
        QElapsedTimer shown;
        shown.start();
        while (!surface.isVisible() && shown.elapsed() < 5000) QCoreApplication::processEvents();
    }
    // Until `count` pictures were painted, or five seconds passed.
    bool waitForPainted(std::size_t count) {
        QElapsedTimer waited;
        waited.start();
        while (latencies.size() < count && waited.elapsed() < 5000) QCoreApplication::processEvents();
        return latencies.size() >= count;
    }

    platform::qt::QtMainExecutor main;  // where decoded pictures come to be painted
    std::shared_ptr<DirectSource> source = std::make_shared<DirectSource>();
    client::VideoSurface surface;
    std::vector<double> latencies;
};

// The machine's load over the last minute, reported beside each figure.
double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The calling thread's CPU time so far.
double threadCpuMillis() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

// Runs the event loop as the application does, sleeping while nothing is due.
void runEventLoopFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Each sample handed over once the previous picture reached the window, and then decoded by the
// bare decoder, so that both meet the same load of a shared machine; the stream three times over.
void BM_ReceivedToPaintedVersusBareDecode(benchmark::State& state, Path path) {
    constexpr int kPasses = 3;
    Stage* stage = Stage::shared();
    if (!stage || !stage->stream.format) return state.SkipWithError("Xvfb or the encoder did not start");
    for (auto _ : state) {
        Viewer viewer(path);
        if (viewer.surface.paintPath() != path) return state.SkipWithError("that paint path is not available");
        BareDecoder bare(*stage->stream.format);
        std::vector<double> painted, decode;  // keyframes left out
        for (int pass = 0; pass < kPasses; ++pass) {
            for (const auto& sample : stage->stream.samples) {
                viewer.source->feed(sample);
                if (!viewer.waitForPainted(viewer.latencies.size() + 1))
                    return state.SkipWithError("a picture was not painted");
                const double decoded = bare.decodeMillis(*sample);
                if (sample->keyframe) continue;
                painted.push_back(viewer.latencies.back());
                decode.push_back(decoded);
            }
        }
        state.counters["painted_p50_ms"] = percentile(painted, 0.5);
        state.counters["painted_p95_ms"] = percentile(painted, 0.95);
        state.counters["decode_p50_ms"] = percentile(decode, 0.5);
        state.counters["decode_p95_ms"] = percentile(decode, 0.95);
        state.counters["p95_ratio"] = percentile(painted, 0.95) / percentile(decode, 0.95);
        state.counters["load1"] = loadAverage();
    }
}
BENCHMARK_CAPTURE(BM_ReceivedToPaintedVersusBareDecode, opengl, Path::openGL)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReceivedToPaintedVersusBareDecode, raster, Path::raster)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Samples handed over 60 times a second by a timer of the event loop, as the session's reader
// would; every one must be painted.
void BM_Sustained1080p60(benchmark::State& state, Path path) {
    Stage* stage = Stage::shared();
    if (!stage || !stage->stream.format) return state.SkipWithError("Xvfb or the encoder did not start");
    const char* configured = std::getenv("ORVANTA_BENCH_SECONDS");
    const int seconds = configured ? std::atoi(configured) : 20;
    for (auto _ : state) {
        Viewer viewer(path);
        if (viewer.surface.paintPath() != path) return state.SkipWithError("that paint path is not available");
        const auto& samples = stage->stream.samples;
        const int total = seconds * 60;
        int fed = 0;
        double rssPeakMegabytes = 0;
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        QElapsedTimer clock;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            // On the grid of 1/60 s from the start; a late tick catches up, as arrivals would.
            while (fed < total && clock.nsecsElapsed() >= static_cast<qint64>(fed) * 16'666'667) {
                // The stream loops from its keyframe; the decoder takes it as a fresh start.
                viewer.source->feed(samples[static_cast<std::size_t>(fed) % samples.size()]);
                ++fed;
            }
            if (fed % 60 == 0)
                rssPeakMegabytes = std::max(rssPeakMegabytes, processStatusMegabytes(::getpid(), "VmRSS:"));
            if (fed >= total) feeder.stop();
        });
        const double cpuBefore = cpuSeconds();
        clock.start();
        feeder.start(1);
        while (feeder.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double busy = cpuSeconds() - cpuBefore;
        viewer.waitForPainted(static_cast<std::size_t>(total));
        const auto& painted = viewer.latencies;
        state.counters["fed"] = fed;
        state.counters["painted"] = static_cast<double>(painted.size());
        state.counters["dropped"] = static_cast<double>(viewer.surface.presenter().droppedPictures());
        state.counters["fps"] = static_cast<double>(painted.size()) / seconds;
        state.counters["painted_p95_ms"] = percentile(painted, 0.95);
        state.counters["cpu_cores"] = busy / seconds;
        state.counters["rss_MB"] = rssPeakMegabytes;
        state.counters["samples_held_MB"] = static_cast<double>(stage->sampleBytes) / 1024 / 1024;
    }
}
BENCHMARK_CAPTURE(BM_Sustained1080p60, opengl, Path::openGL)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Sustained1080p60, raster, Path::raster)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The client's video path under a paced 60 fps stream

// A full-screen animation: a textured picture panning a few pixels every frame, so that every
// pixel changes, as a game or a video does.
std::vector<std::uint32_t> panningPicture(int width, int height, int frame) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int u = x + 6 * frame, v = y + 3 * frame;
            const auto red = static_cast<std::uint32_t>(u % 512 / 2);
            const auto green = static_cast<std::uint32_t>(v % 512 / 2);
            const std::uint32_t blue =
                ((u / 48 + v / 48) % 2 ? 170u : 40u) + static_cast<std::uint32_t>((u * v) >> 4 & 31);
            pixels[static_cast<std::size_t>(y) * width + x] = red << 16 | green << 8 | blue;
        }
    }
    return pixels;
}

// Two seconds of the animation at `width` x `height`, encoded once as the host encodes.
const orvanta::testing::HostVideoStream& panningStream(int width, int height) {
    static std::map<std::pair<int, int>, orvanta::testing::HostVideoStream> streams;
    auto& stream = streams[{width, height}];
    if (!stream.format) {
        std::vector<std::vector<std::uint32_t>> pictures;
        for (int frame = 0; frame < 120; ++frame) pictures.push_back(panningPicture(width, height, frame));
        stream = orvanta::testing::encodeAsHost(pictures, width, height);
    }
    return stream;
}

// The session as the video path sees it: welcomed, and timing each acknowledgement and each
// picture against the moment its packet arrived.
class TimingSession final : public client::VideoLink {
public:
    explicit TimingSession(std::size_t frames) : arrived_(frames + 1) {}

    client::SessionStage stage() const override { return {.welcomed = true, .hasControlChannel = true}; }
    void sendControl(protocol::ControlMessage message) override {
        if (const auto* ack = message.as<protocol::Ack>()) ackDelays.push_back(sinceArrival(ack->seq));
    }
    void partChanged() override {}
    base::Micros videoDelay() const override { return {}; }
    void frameShown(const client::VideoSample& sample) override { shown_.emplace_back(now(), sample.seq); }
    void keyframeAwaited() override { ++keyframesAwaited; }
    void streamConfigured(std::uint16_t) override {}

    // From the network's thread.
    void arrived(std::uint32_t seq) { arrived_.at(seq).store(now()); }
    // A picture painted whose sample the display took at `received`: the display stamps a sample
    // before it returns, and the session is told right after, so the first sample shown at or
    // after that moment is the one painted.
    void painted(std::uint64_t received) {
        const auto found = std::lower_bound(shown_.begin(), shown_.end(), std::pair(received, std::uint32_t{0}));
        if (found != shown_.end()) paintDelays.push_back(sinceArrival(found->second));
    }

    std::vector<double> ackDelays, paintDelays;
    int keyframesAwaited = 0;

private:
    double sinceArrival(std::uint32_t seq) const { return static_cast<double>(now() - arrived_.at(seq).load()) / 1000; }

    std::vector<std::atomic<std::uint64_t>> arrived_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> shown_;
};

// The client's own video path at the stream's size, full-screen on the libswscale path (the one
// without a graphics processor): the media channel's packets reach the session's stream assembler
// from a network thread 60 times a second, in step with the wall clock; the session hands each
// sample to the surface's display and acknowledges it; the surface paints. Beside it, the bare
// decode of the same samples in the same run, and how many pictures a second that decode allows.
// The surface is the stream's size, or full screen on a 1920 x 1080 display (immersive, so that a
// stream of another shape overflows it); the main thread's time per picture painted is what it
// spent between one painted picture and the next, reading the packets included.
void BM_VideoPath60fps(benchmark::State& state, int width, int height, bool fullScreen) {
    Stage* stage = Stage::shared();
    if (!stage) return state.SkipWithError("Xvfb did not start");
    const auto& stream = panningStream(width, height);
    if (!stream.format) return state.SkipWithError("the encoder did not start");
    const char* configured = std::getenv("ORVANTA_BENCH_SECONDS");
    const int seconds = configured ? std::atoi(configured) : 10;
    const auto frames = static_cast<std::size_t>(seconds) * 60;
    for (auto _ : state) {
        platform::qt::QtMainExecutor main;
        TimingSession session(frames);
        auto video = std::make_shared<client::SessionVideo>(session);
        video->makeAssembler = [&main] {
            return std::make_shared<client::StreamAssembler>(main, base::SystemClock::shared());
        };
        video->begin(video);
        client::VideoSurface surface(main, base::SystemClock::shared(), Path::raster);
        surface.setStreamSize({static_cast<double>(width), static_cast<double>(height)});
        surface.setImmersive(fullScreen);
        surface.setFixedSize(fullScreen ? QSize(kWidth, kHeight) : QSize(width, height));
        surface.move(0, 0);
        surface.show();
        surface.setSource(video);
        std::vector<double> mainPerPicture;
        double mainAtLastPicture = 0;
        surface.onPainted = [&](std::uint64_t received) {
            session.painted(received);
            const double main = threadCpuMillis();
            if (mainAtLastPicture > 0) mainPerPicture.push_back(main - mainAtLastPicture);
            mainAtLastPicture = main;
        };
        int displayFailures = 0;
        surface.onRendererFailure = [&displayFailures] { ++displayFailures; };
        runEventLoopFor(500ms);

        // The network: the configuration, then the samples on the grid of 1/60 s, looping from the
        // keyframe.
        const auto assembler = video->assembler();
        std::atomic<bool> done = false;
        std::thread network([&] {
            const auto& format = *stream.format;
            const protocol::StreamConfig config{1, "h264", format.width, format.height, 60, format.sps, format.pps};
            assembler->receive(config.packet(0, now())->encoded());
            const auto start = std::chrono::steady_clock::now();
            for (std::uint32_t seq = 1; seq <= frames; ++seq) {
                std::this_thread::sleep_until(start + (seq - 1) * 16'667us);
                const auto& sample = *stream.samples[(seq - 1) % stream.samples.size()];
                const auto flags = sample.keyframe ? protocol::PacketFlags::keyframe : protocol::PacketFlags{};
                session.arrived(seq);
                assembler->receive(
                    protocol::VideoPacket::make(protocol::PacketType::video, flags, 1, seq, now(), sample.avcc)
                        ->encoded());
            }
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        const double mainBefore = threadCpuMillis();
        const double processBefore = cpuSeconds();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (done) loop.quit();
        });
        poll.start(20);
        loop.exec();
        const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const double mainBusy = threadCpuMillis() - mainBefore;
        const double processBusy = cpuSeconds() - processBefore;
        runEventLoopFor(500ms);  // the last pictures
        network.join();
        surface.setSource(nullptr);
        video->end();

        BareDecoder bare(*stream.format);
        std::vector<double> decode;
        for (const auto& sample : stream.samples) decode.push_back(bare.decodeMillis(*sample));
        const double decodeMean =
            std::accumulate(decode.begin(), decode.end(), 0.0) / static_cast<double>(decode.size());

        state.counters["fed"] = static_cast<double>(frames);
        state.counters["acked"] = static_cast<double>(session.ackDelays.size());
        state.counters["acked_per_s"] = static_cast<double>(session.ackDelays.size()) / elapsed;
        state.counters["ack_p50_ms"] = percentile(session.ackDelays, 0.5);
        state.counters["ack_p95_ms"] = percentile(session.ackDelays, 0.95);
        state.counters["ack_max_ms"] = percentile(session.ackDelays, 1.0);
        state.counters["painted"] = static_cast<double>(session.paintDelays.size());
        state.counters["painted_per_s"] = static_cast<double>(session.paintDelays.size()) / elapsed;
        state.counters["painted_p50_ms"] = percentile(session.paintDelays, 0.5);
        state.counters["painted_p95_ms"] = percentile(session.paintDelays, 0.95);
        state.counters["main_per_picture_p50_ms"] = percentile(mainPerPicture, 0.5);
        state.counters["main_per_picture_p95_ms"] = percentile(mainPerPicture, 0.95);
        state.counters["main_cpu_share"] = mainBusy / 1000 / elapsed;
        state.counters["cpu_cores"] = processBusy / elapsed;
        state.counters["keyframes_awaited"] = session.keyframesAwaited;
        state.counters["display_failures"] = displayFailures;
        state.counters["decode_p50_ms"] = percentile(decode, 0.5);
        state.counters["decode_p95_ms"] = percentile(decode, 0.95);
        state.counters["decode_capacity_fps"] = decodeMean > 0 ? 1000 / decodeMean : 0;
        state.counters["load1"] = loadAverage();
    }
}
// The surface at the stream's size; full screen on 1920 x 1080: the display's own shape, 16:10 and
// 4:3 hosts filling it, and a stream still the window's size.
const bool kVideoPathRegistered = [] {
    const struct {
        const char* name;
        int width, height;
        bool fullScreen;
    } cases[] = {{"1080p", 1920, 1080, false},
                 {"720p", 1280, 720, false},
                 {"full_screen_1920x1080", 1920, 1080, true},
                 {"full_screen_1680x1050", 1680, 1050, true},
                 {"full_screen_1440x1080", 1440, 1080, true},
                 {"full_screen_2048x1536", 2048, 1536, true},
                 {"full_screen_1280x720", 1280, 720, true}};
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark((std::string("BM_VideoPath60fps/") + c.name).c_str(), BM_VideoPath60fps, c.width,
                                     c.height, c.fullScreen)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

// ---- The whole client in a session

// Where the client's threads spend their wake-ups and time; the recorded host's are left out.
struct ThreadFigures {
    std::string group;
    double wakeUps = 0;  // voluntary context switches: the thread slept and was woken
    double cpuSeconds = 0;
};

// This process's threads now, by thread id: name, switches and time.
std::map<pid_t, ThreadFigures> threadFigures() {
    std::map<pid_t, ThreadFigures> figures;
    const pid_t self = ::getpid();
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        ThreadFigures f;
        std::ifstream(task.path() / "comm") >> f.group;
        if (tid == self) f.group = "main";
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) f.wakeUps = std::stod(line.substr(24));
        }
        std::string text;  // one line
        std::getline(std::ifstream(task.path() / "stat"), text);
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int index = 3; fields >> field && index <= 15; ++index) {
            if (index == 14 || index == 15)
                f.cpuSeconds += std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
        figures[tid] = f;
    }
    return figures;
}

// What each group of the client's threads did between two readings; threads that came and went in
// between are missed, and none does in a steady session.
std::map<std::string, ThreadFigures> clientGroups(const std::map<pid_t, ThreadFigures>& before,
                                                  const std::map<pid_t, ThreadFigures>& after) {
    static const std::set<std::string> kHost = {"bench.host", "bench.feeder", "zq2.transport"};
    std::map<std::string, ThreadFigures> groups;
    for (const auto& [tid, now] : after) {
        if (kHost.contains(now.group)) continue;
        const auto was = before.find(tid);
        const ThreadFigures zero;
        const ThreadFigures& then = was == before.end() ? zero : was->second;
        auto& group = groups[now.group];
        group.group = now.group;
        group.wakeUps += now.wakeUps - then.wakeUps;
        group.cpuSeconds += now.cpuSeconds - then.cpuSeconds;
    }
    return groups;
}

// A host that plays the recorded stream over loopback through the project's own transport: a
// welcome offering audio, then on the media channel the stream's configuration, its samples 60 a
// second (looping from the keyframe) and AAC packets of a tone at their own pace. Its threads are
// named so that the figures leave them out.
class RecordedHost {
public:
    explicit RecordedHost(const orvanta::testing::HostVideoStream& stream)
        : stream_(stream), audio_(orvanta::testing::aacTonePackets(94, 440.0, 0.3f)) {
        queue_.sync([this] {
            server_ = orvanta::testing::loopbackHostServer(queue_);
            server_->onControl = [this](auto socket, auto leftover, auto) {
                accept(std::move(socket), std::move(leftover), true);
            };
            server_->onVideo = [this](auto socket, auto leftover, auto) {
                accept(std::move(socket), std::move(leftover), false);
            };
            server_->start("Bench Host");
        });
    }
    ~RecordedHost() {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
        queue_.sync([this] {
            for (auto& connection : connections_) connection->close(1001, "");
            server_->stop();
        });
        std::this_thread::sleep_for(200ms);  // the closes go out
        queue_.sync([this] {
            connections_.clear();
            server_.reset();
        });
    }

    std::string baseURL() {
        std::string url;
        queue_.sync([&] { url = "http://127.0.0.1:" + std::to_string(*server_->loopbackPort()); });
        return url;
    }
    bool streaming() const { return streaming_; }

private:
    using Connection = host::WebSocketConnection;

    void accept(host::UpgradedSocket socket, base::Bytes leftover, bool control) {
        auto connection = Connection::create(std::move(socket), std::move(leftover), queue_,
                                             base::SystemClock::shared(), [](auto) {});
        connections_.push_back(connection);
        Connection* raw = connection.get();
        if (control) {
            connection->onText = [raw](std::string text) {
                auto message = protocol::ControlMessage::decode(text);
                if (message && message->as<protocol::Hello>()) {
                    raw->sendText(*protocol::ControlMessage(
                                       protocol::Welcome{"S1", "TICKET", protocol::AudioFormat::aacLC48kStereo()})
                                       .jsonString());
                }
            };
        } else {
            connection->onText = [this, connection](std::string) {  // the ticket
                if (!feeder_.joinable()) feeder_ = std::thread([this, connection] { feed(*connection); });
            };
        }
        connection->onBinary = [](base::Bytes) {};
        connection->start();
    }

    static void send(Connection& connection, const base::Bytes& packet) {
        connection.send(host::WebSocketParser::frame(packet, host::WebSocketOpcode::binary), 64 << 20);
    }

    void feed(Connection& connection) {
        ::pthread_setname_np(::pthread_self(), "bench.feeder");
        constexpr std::uint16_t kGen = 1;
        const auto& format = *stream_.format;
        const protocol::StreamConfig config{kGen, "h264", format.width, format.height, 60, format.sps, format.pps};
        send(connection, config.packet(0, now())->encoded());
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t frames = 0, packets = 0;
        while (!stop_) {
            const auto videoDue = start + frames * 16'667us;
            const auto audioDue = start + packets * 21'333us;
            std::this_thread::sleep_until(std::min(videoDue, audioDue));
            if (videoDue <= audioDue) {
                const auto& sample = *stream_.samples[frames % stream_.samples.size()];
                ++frames;
                send(connection, protocol::VideoPacket::make(
                                     protocol::PacketType::video,
                                     sample.keyframe ? protocol::PacketFlags::keyframe : protocol::PacketFlags{}, kGen,
                                     frames, now(), sample.avcc)
                                     ->encoded());
            } else {
                ++packets;
                send(connection, protocol::VideoPacket::make(protocol::PacketType::audio, {}, 1, packets,
                                                             packets * 21'333ull, audio_[packets % audio_.size()])
                                     ->encoded());
            }
            streaming_ = true;
        }
    }

    const orvanta::testing::HostVideoStream& stream_;
    const std::vector<base::Bytes> audio_;
    base::DispatchQueue queue_{"bench.host"};
    std::shared_ptr<host::HTTPServer> server_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::thread feeder_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> streaming_ = false;
};

// The client as the application puts it together: the client model with its session, clipboard
// and timers on the Qt main thread, the Beast WebSocket client, audio playback on its own queue
// into a private PulseAudio, and the session screen over the whole display in immersive mode,
// where each picture is painted at its own size.
struct SessionClient {
    SessionClient(Path path, const std::string& pulseServer)
        : hub(main, *settings, *board, codec, [] { return "bench-client"; }),
          model(client::ClientModel::create({
              .main = main,
              .clock = base::SystemClock::shared(),
              .defaults = settings,
              .standaloneSuite = nullptr,
              .secrets = std::make_shared<orvanta::testing::MemorySecretStore>(),
              .sockets = std::make_shared<platform::BeastWebSocketClient>(),
              .http = std::make_shared<platform::BeastHttpClient>(),
              .pasteboard = board,
              .hub = hub,
              .audioQueue = audioQueue,
              .audioOutput = [pulseServer] { return std::make_unique<platform::pulse::PulseAudioOutput>(pulseServer); },
              .log = [this](std::string_view) { ++logLines; },
              .mainScreenScale = [] { return std::optional(1.0); },
              .machineInfo = "/nonexistent/machine-info",
          })),
          view(main, base::SystemClock::shared(), path) {
        view.bind(model, settings);
        view.setImmersive(true);
        view.setFixedSize(kWidth, kHeight);
        view.move(0, 0);
        view.show();
        model->setPresented(true);
        model->clientSideDidShow();
        view.surface().onPainted = [this](std::uint64_t received) {
            latencies.push_back(static_cast<double>(now() - received) / 1000);
        };
    }
    ~SessionClient() {
        model->connection().disconnect();
        runEventLoopFor(300ms);
    }

    platform::qt::QtMainExecutor main;
    base::DispatchQueue audioQueue{"clientcore.audio"};
    std::shared_ptr<orvanta::testing::MemorySettings> settings = std::make_shared<orvanta::testing::MemorySettings>();
    std::shared_ptr<orvanta::testing::FakePasteboard> board = std::make_shared<orvanta::testing::FakePasteboard>();
    orvanta::testing::FakeImageCodec codec;
    clipboard::ClipboardSync hub;
    std::shared_ptr<client::ClientModel> model;
    client::SessionView view;
    std::vector<double> latencies;
    std::atomic<int> logLines = 0;  // the audio playback's underruns, resyncs and backlog drops
};

// The client showing a 1080p60 stream with its sound from a host on loopback, as a user watches it:
// its threads' wake-ups a second and share of a core, pictures painted a second and received to
// painted latency, with the machine's load beside them.
void BM_Session1080p60(benchmark::State& state, Path path) {
    Stage* stage = Stage::shared();
    if (!stage || !stage->stream.format) return state.SkipWithError("Xvfb or the encoder did not start");
    auto pulse = orvanta::testing::PulseServer::start();
    if (!pulse) return state.SkipWithError(("PulseAudio: " + pulse.error()).c_str());
    keepOffOurCores((*pulse)->pid());
    const char* configured = std::getenv("ORVANTA_BENCH_SECONDS");
    const int seconds = configured ? std::atoi(configured) : 20;
    for (auto _ : state) {
        RecordedHost host(stage->stream);
        SessionClient client(path, (*pulse)->server());
        if (client.view.surface().paintPath() != path) return state.SkipWithError("that paint path is not available");
        client.model->hosts().addOrUpdate(host.baseURL(), "token", "BENCH-HOST", client::HostListStore::Kind::mac);
        client.model->connect();
        // Settled: streaming, the picture on screen and the sound past its start level.
        runEventLoopFor(3s);
        if (!host.streaming() || client.latencies.empty()) return state.SkipWithError("the session did not stream");

        const auto before = threadFigures();
        const std::size_t paintedBefore = client.latencies.size();
        const int logLinesBefore = client.logLines;
        QElapsedTimer clock;
        clock.start();
        runEventLoopFor(std::chrono::seconds(seconds));
        const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const auto groups = clientGroups(before, threadFigures());
        const std::vector<double> painted(client.latencies.begin() + static_cast<std::ptrdiff_t>(paintedBefore),
                                          client.latencies.end());

        double wakeUps = 0, cpu = 0;
        for (const auto& [name, group] : groups) {
            wakeUps += group.wakeUps;
            cpu += group.cpuSeconds;
            state.counters["wakeups_" + name] = group.wakeUps / elapsed;
            state.counters["cpu_" + name] = group.cpuSeconds / elapsed;
        }
        state.counters["wakeups_per_s"] = wakeUps / elapsed;
        state.counters["cpu_cores"] = cpu / elapsed;
        state.counters["fps"] = static_cast<double>(painted.size()) / elapsed;
        state.counters["painted_p50_ms"] = percentile(painted, 0.5);
        state.counters["painted_p95_ms"] = percentile(painted, 0.95);
        state.counters["audio_log_lines"] = client.logLines - logLinesBefore;
        state.counters["load1"] = loadAverage();
    }
}
BENCHMARK_CAPTURE(BM_Session1080p60, raster, Path::raster)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
