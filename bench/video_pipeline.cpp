// The video road at 1080p on desktop-like content that changes every frame: a private Xvfb captured
// over X11, converted to NV12, encoded by libx264 and queued as media packets, next to the bare
// encode of the same pictures. Also: 60 frames a second sustained (run under `taskset -c 0,1`;
// Xvfb is moved to the other cores), the host's resident memory, the cost of a still screen, the
// x264 presets at two threads, and the encoder's preset at 1, 2 and 4 slice threads.
//
// ORVANTA_BENCH_SECONDS sets the sustained run's length (30 by default).
#include <utility>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "BenchDesktop.h"
#include "BenchFigures.h"
#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "host/media/Capture.h"
#include "host/media/CaptureConverter.h"
#include "host/media/Encoder.h"
#include "host/media/VideoSender.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/x11/XConnection.h"
#include "support/XvfbFixture.h"

namespace {

using namespace orvanta;
using namespace std::chrono_literals;

using namespace orvanta::bench;

// Packets "queued": the sender's connection counts them and notes when each arrived.
class QueueingConnection final : public host::VideoConnection {
public:
    void sendBinary(base::Bytes message) override {
        std::lock_guard guard(mutex);
        ++packets;
        bytes += message.size();
        lastQueuedAt = now();
        changed.notify_all();
    }
    std::int64_t bytesInFlight() const override { return 0; }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t packets = 0;
    std::size_t bytes = 0;
    std::uint64_t lastQueuedAt = 0;
};

// Counts the pictures the X11 stream hands to the capture.
class CountingSource final : public platform::ScreenSource {
public:
    explicit CountingSource(std::shared_ptr<platform::ScreenSource> inner) : inner_(std::move(inner)) {}
    std::expected<platform::ShareableContent, std::string> content() override { return inner_->content(); }
    std::expected<std::unique_ptr<platform::ScreenStream>, std::string> openStream(
        const platform::StreamSettings& settings) override {
        auto stream = inner_->openStream(settings);
        if (!stream) return stream;
        return std::make_unique<Counted>(std::move(*stream), images);
    }
    std::atomic<std::size_t> images{0};

private:
    class Counted final : public platform::ScreenStream {
    public:
        Counted(std::unique_ptr<platform::ScreenStream> inner, std::atomic<std::size_t>& count)
            : inner_(std::move(inner)), count_(count) {}
        std::expected<void, std::string> start(ImageHandler onImage, StopHandler onStopped) override {
            return inner_->start(
                [this, onImage](const platform::ScreenImage& image) {
                    ++count_;
                    onImage(image);
                },
                std::move(onStopped));
        }
        void stop() override { inner_->stop(); }
        std::expected<void, std::string> setExcludedWindows(std::set<std::uint32_t> w) override {
            return inner_->setExcludedWindows(std::move(w));
        }
        void redeliver() override { inner_->redeliver(); }

    private:
        std::unique_ptr<platform::ScreenStream> inner_;
        std::atomic<std::size_t>& count_;
    };
    std::shared_ptr<platform::ScreenSource> inner_;
};

// One Xvfb, kept off this process's cores, with the desktop drawn on it.
struct Screen {
    std::unique_ptr<orvanta::testing::XvfbServer> server;
    std::unique_ptr<platform::x11::XConnection> x;
    xcb_gcontext_t gc = 0;
    Desktop desktop;

    static Screen* shared() {
        static Screen* screen = [] {
            auto* s = new Screen;
            auto started = orvanta::testing::XvfbServer::start({.width = kWidth, .height = kHeight});
            if (!started) return static_cast<Screen*>(nullptr);
            s->server = std::move(*started);
            keepOffOurCores(s->server->pid());
            s->x = std::move(*platform::x11::XConnection::open(s->server->display()));
            s->gc = xcb_generate_id(s->x->get());
            xcb_create_gc(s->x->get(), s->gc, s->x->root(), 0, nullptr);
            s->desktop.drawAll(*s->x, s->gc);
            return s;
        }();
        return screen;
    }
};

// Capture, encoder and sender wired as the host wires them, the encoder's output hopping onto
// the host queue.
struct Pipeline {
    explicit Pipeline(Screen& screen, bool showsCursor = false)
        : source(std::make_shared<CountingSource>(
              std::make_shared<platform::x11::X11ScreenSource>(screen.server->display()))),
          sender(base::SystemClock::shared(), [](std::string_view) {}) {
        Capture::Environment environment;
        environment.source = source;
        environment.log = [](std::string_view) {};
        capture = host::Capture::create(showsCursor ? host::DeviceKind::iPad : host::DeviceKind::windows, environment);
        std::promise<bool> started;
        capture->start({}, [&](bool result) { started.set_value(result); });
        ok = started.get_future().get();
        if (!ok) return;
        encoder = std::make_unique<host::Encoder>(capture->width(), capture->height(), [](std::string_view) {});
        encoder->onEncoded = [this](base::Bytes avcc, bool isKey, std::uint64_t pts) {
            hostQueue.sync([&] {
                sender.sendFrame(std::move(avcc), isKey, pts);
                latencies.push_back(static_cast<double>(now() - pts) / 1000);
                sender.ackReceived(1, sender.seq());
            });
        };
        ok = encoder->start();
        hostQueue.sync([&] {
            sender.setGeneration(1);
            sender.attach(connection, true);
        });
        capture->setFrameHandler([this](std::shared_ptr<const host::PixelBuffer> frame, std::uint64_t pts) {
            ++handed;
            encoder->encode(frame, pts);
        });
    }
    ~Pipeline() {
        if (capture) capture->stop();
        if (encoder) encoder->invalidate();
        capture.reset();
    }

    // Waits until `count` packets were queued.
    bool waitForPackets(std::size_t count) {
        std::unique_lock guard(connection->mutex);
        return connection->changed.wait_for(guard, 5s, [&] { return connection->packets >= count; });
    }

    using Capture = host::Capture;
    std::shared_ptr<CountingSource> source;
    std::shared_ptr<QueueingConnection> connection = std::make_shared<QueueingConnection>();
    base::DispatchQueue hostQueue{"zq2.host"};
    host::VideoSender sender;
    std::shared_ptr<host::Capture> capture;
    std::unique_ptr<host::Encoder> encoder;
    std::atomic<std::size_t> handed{0};
    std::vector<double> latencies;  // host queue only
    bool ok = false;
};

// Each frame: change the screen, then wait for its packet. Latency runs from the grab to the
// queued packet. The bare encode takes the same pictures, converted beforehand.
void BM_CapturePathVersusBareEncode(benchmark::State& state) {
    Screen* screen = Screen::shared();
    if (!screen) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    constexpr int kFrames = 300;
    for (auto _ : state) {
        Pipeline pipeline(*screen);
        if (!pipeline.ok) {
            state.SkipWithError("pipeline did not start");
            return;
        }
        pipeline.capture->repeatLastFrame();
        pipeline.waitForPackets(1);
        for (int frame = 1; frame <= kFrames; ++frame) {
            const auto next = std::chrono::steady_clock::now() + 17ms;  // under the 60 fps cap
            screen->desktop.draw(*screen->x, screen->gc, frame);
            pipeline.waitForPackets(static_cast<std::size_t>(frame) + 1);
            std::this_thread::sleep_until(next);
        }
        std::vector<double> path = pipeline.hostQueue.sync([&] { return pipeline.latencies; });
        path.erase(path.begin());  // the first picture is a keyframe of a still screen

        host::Encoder bare(kWidth, kHeight, [](std::string_view) {});
        bare.start();
        host::CaptureConverter converter({kWidth, kHeight});
        std::vector<double> encodeTimes;
        std::uint64_t started = 0;
        bare.onEncoded = [&](base::Bytes, bool, std::uint64_t) {
            encodeTimes.push_back(static_cast<double>(now() - started) / 1000);
        };
        for (int frame = 0; frame <= kFrames; ++frame) {
            const auto& pixels = screen->desktop.render(frame);
            const platform::ScreenImage image{{reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 4},
                                              kWidth,
                                              kHeight,
                                              kWidth * 4,
                                              0};
            auto nv12 = converter.convert(image, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight});
            started = now();
            bare.encode(nv12, static_cast<std::uint64_t>(frame) * 16'667);
        }
        encodeTimes.erase(encodeTimes.begin());
        state.counters["path_p50_ms"] = percentile(path, 0.5);
        state.counters["path_p95_ms"] = percentile(path, 0.95);
        state.counters["encode_p50_ms"] = percentile(encodeTimes, 0.5);
        state.counters["encode_p95_ms"] = percentile(encodeTimes, 0.95);
        state.counters["p95_ratio"] = percentile(path, 0.95) / percentile(encodeTimes, 0.95);
        state.counters["frames"] = static_cast<double>(path.size());
    }
}
BENCHMARK(BM_CapturePathVersusBareEncode)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The screen changes 60 times a second; every picture the stream grabs must become a packet.
void BM_Sustained1080p60(benchmark::State& state) {
    Screen* screen = Screen::shared();
    if (!screen) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const char* configured = std::getenv("ORVANTA_BENCH_SECONDS");
    const int seconds = configured ? std::atoi(configured) : 30;
    for (auto _ : state) {
        Pipeline pipeline(*screen, true);
        if (!pipeline.ok) {
            state.SkipWithError("pipeline did not start");
            return;
        }
        pipeline.capture->repeatLastFrame();
        pipeline.waitForPackets(1);
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        int frame = 0;
        for (auto next = start; next < start + std::chrono::seconds(seconds); next += 16'667us) {
            std::this_thread::sleep_until(next);
            screen->desktop.draw(*screen->x, screen->gc, ++frame);
        }
        Desktop::sync(*screen->x);
        const double busy = cpuSeconds() - cpuBefore;
        std::this_thread::sleep_for(100ms);  // the last change is grabbed
        const std::size_t images = pipeline.source->images;
        pipeline.waitForPackets(images + 1);  // and what is still on its way goes out
        const std::size_t packets =
            pipeline.hostQueue.sync([&] { return static_cast<std::size_t>(pipeline.sender.sentFrames()); });
        state.counters["changes"] = frame;
        state.counters["pictures_grabbed"] = static_cast<double>(images);
        state.counters["packets_sent"] = static_cast<double>(packets);
        state.counters["dropped_by_pipeline"] = static_cast<double>(images - packets);
        state.counters["fps"] = static_cast<double>(packets) / seconds;
        state.counters["cpu_cores"] = busy / seconds;
        state.counters["rss_peak_MB"] = processStatusMegabytes(::getpid(), "VmHWM:");
        state.counters["mbit_per_s"] = static_cast<double>(pipeline.connection->bytes) * 8 / 1e6 / seconds;

        // Then a still screen with the pointer shown: only the pointer poll remains.
        std::this_thread::sleep_for(1s);
        const std::size_t stillFrom = pipeline.source->images;
        const double idleBefore = cpuSeconds();
        std::this_thread::sleep_for(5s);
        state.counters["idle_cpu_percent"] = (cpuSeconds() - idleBefore) / 5 * 100;
        state.counters["idle_pictures"] = static_cast<double>(pipeline.source->images - stillFrom);
    }
}
BENCHMARK(BM_Sustained1080p60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// x264 on the same 1080p desktop pictures, at a preset and a number of slice threads.
void encodeDesktop(benchmark::State& state, const char* preset, int threads) {
    Desktop desktop;
    host::CaptureConverter converter({kWidth, kHeight});
    host::Encoder encoder(kWidth, kHeight, [](std::string_view) {}, {preset, threads});
    encoder.start();
    std::vector<double> times;
    std::size_t bytes = 0;
    std::uint64_t started = 0;
    encoder.onEncoded = [&](base::Bytes avcc, bool, std::uint64_t) {
        times.push_back(static_cast<double>(now() - started) / 1000);
        bytes += avcc.size();
    };
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto& pixels = desktop.render(frame);
        const platform::ScreenImage image{
            {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 4}, kWidth, kHeight, kWidth * 4, 0};
        auto nv12 = converter.convert(image, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight});
        state.ResumeTiming();
        started = now();
        encoder.encode(nv12, static_cast<std::uint64_t>(frame++) * 16'667);
    }
    times.erase(times.begin());
    state.counters["p95_ms"] = percentile(times, 0.95);
    state.counters["kbytes_per_frame"] = static_cast<double>(bytes) / 1024 / static_cast<double>(frame);
}
// The presets at two threads.
void BM_X264Preset(benchmark::State& state, const char* preset) { encodeDesktop(state, preset, 2); }
BENCHMARK_CAPTURE(BM_X264Preset, ultrafast, "ultrafast")->Iterations(240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_X264Preset, superfast, "superfast")->Iterations(240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_X264Preset, veryfast, "veryfast")->Iterations(240)->Unit(benchmark::kMillisecond);

// The encoder's preset at 1, 2 and 4 slice threads (the host uses one a core, up to four).
void BM_X264SliceThreads(benchmark::State& state) {
    encodeDesktop(state, host::EncoderTuning{}.preset, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_X264SliceThreads)->Arg(1)->Arg(2)->Arg(4)->Iterations(240)->Unit(benchmark::kMillisecond);

// Grabbed BGRX to NV12 at 1080p, the capture's own conversion of a whole picture, on one thread:
// 0.42 ms with AVX2 and 0.76 ms with SSE2 alone on a shared 8-core machine (Release, load 1-3);
// libswscale with two threads took 2-2.6 ms.
void BM_ConvertToNV12(benchmark::State& state) {
    Desktop desktop;
    const auto& pixels = desktop.render(1);
    const platform::ScreenImage image{
        {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 4}, kWidth, kHeight, kWidth * 4, 0};
    host::CaptureConverter converter({kWidth, kHeight});
    for (auto _ : state) {
        auto nv12 = converter.convert(image, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight});
        benchmark::DoNotOptimize(nv12.get());
    }
}
BENCHMARK(BM_ConvertToNV12)->Unit(benchmark::kMillisecond);

}  // namespace
