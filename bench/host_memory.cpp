// The real host's resident memory through a long session's churn, with the settings a user has:
// the test-host program serving a private Xvfb with openbox, a window changing beneath the
// blackout covers, and a device that resizes its view 2,000 times (a size the capture fits the
// same way, or another), turns display aspect fit on and off 1,000 times, then comes back in 100
// sessions, one after another. Reported: the host's resident memory before and after each part,
// its peak, and how many pipeline runs the device was sent the start of.
//
// ORVANTA_TEST_HOST names the test-host program when it was not built alongside (configure with
// -DORVANTA_TESTS=ON -DORVANTA_BENCH=ON); ORVANTA_BENCH_CHURN scales the counts (1.0).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchDesktop.h"
#include "BenchFigures.h"
#include "BenchHost.h"
#include "support/FakeHostDevice.h"
#include "support/LoopbackDevice.h"
#include "support/TestHostProcess.h"

namespace {

using namespace orvanta;
using namespace orvanta::bench;
using namespace std::chrono_literals;

constexpr int kViewportChanges = 2000;
constexpr int kAspectToggles = 1000;
constexpr int kSessions = 100;
// A client sends a viewport whenever its window settles; these come faster, as a window dragged
// at its edge sends them.
constexpr auto kMessageGap = 20ms;
constexpr auto kFirstFrameWait = 10s;

// A device's views: some the capture of a 1920x1080 display fits at its own size, some smaller.
constexpr std::pair<int, int> kViewports[] = {{2732, 2048}, {2560, 1600}, {1920, 1200}, {1366, 1024},
                                              {1280, 800},  {2224, 1668}, {1600, 1000}, {3000, 2000}};

int scaled(int count) {
    const char* configured = std::getenv("ORVANTA_BENCH_CHURN");
    return std::max(1, static_cast<int>(count * (configured ? std::atof(configured) : 1.0)));
}

// The desktop changing 30 times a second for as long as this lives, so every run has pictures to send.
class Changing {
public:
    Changing(platform::x11::XConnection& x, xcb_window_t window) {
        thread_ = std::thread([this, &x, window] {
            const xcb_gcontext_t gc = xcb_generate_id(x.get());
            xcb_create_gc(x.get(), gc, window, 0, nullptr);
            Desktop desktop;
            desktop.drawAll(x, gc, window);
            for (int frame = 1; !stopping_; ++frame) {
                desktop.draw(x, gc, frame, false, window);
                std::this_thread::sleep_for(33ms);
            }
        });
    }
    ~Changing() {
        stopping_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The device's video channel: frames acknowledged as they come; stream starts counted.
class Watcher {
public:
    explicit Watcher(orvanta::testing::LoopbackSession& session) : session_(session) {
        thread_ = std::thread([this] {
            while (auto packet = session_.nextPacket()) {
                if (packet->header().type == protocol::PacketType::config) ++starts_;
                if (packet->header().type != protocol::PacketType::video) continue;
                session_.ack(packet->header());
                ++frames_;
            }
        });
    }
    ~Watcher() {
        session_.close();
        thread_.join();
    }
    bool waitForFrame() {
        const auto deadline = std::chrono::steady_clock::now() + kFirstFrameWait;
        while (frames_ == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return frames_ > 0;
    }
    int starts() const { return starts_; }

private:
    orvanta::testing::LoopbackSession& session_;
    std::thread thread_;
    std::atomic<int> starts_{0};
    std::atomic<int> frames_{0};
};

void BM_HostMemoryThroughChurn(benchmark::State& state) {
    auto bench = startHostBench();
    if (!bench) return state.SkipWithError(bench.error().c_str());
    platform::x11::XConnection& x = *bench->x;
    const xcb_window_t window = xcb_generate_id(x.get());
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, window, x.root(), 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(x.get(), window);
    char home[] = "/tmp/orvanta-bench-memory-XXXXXX";
    if (!::mkdtemp(home)) return state.SkipWithError("no temporary folder");

    for (auto _ : state) {
        auto host =
            orvanta::testing::TestHostProcess::start(bench->program, home, {"DISPLAY=" + bench->server->display()});
        if (!host) return state.SkipWithError(("test-host: " + host.error()).c_str());
        const pid_t pid = (*host)->pid();
        const auto paired = orvanta::testing::postPair((*host)->loopbackPort(),
                                                       orvanta::testing::pairBody((*host)->pairCode(), "bench"));
        const std::string hello =
            orvanta::testing::padHello(paired.body.value("deviceToken", ""), "bench", 2732, 2048, 60);
        const Changing changing(x, window);
        int starts = 0;
        {
            auto session = orvanta::testing::LoopbackSession::open((*host)->loopbackPort(), hello, false);
            if (!session) return state.SkipWithError("no session");
            Watcher watcher(**session);
            if (!watcher.waitForFrame()) return state.SkipWithError("no first frame");
            state.counters["rss_start_MB"] = processStatusMegabytes(pid, "VmRSS:");

            for (int change = 0; change < scaled(kViewportChanges); ++change) {
                const auto [width, height] = kViewports[change % std::size(kViewports)];
                (*session)->send(base::Json{{"type", "viewport"}, {"width", width}, {"height", height}}.dump());
                std::this_thread::sleep_for(kMessageGap);
            }
            std::this_thread::sleep_for(2s);
            state.counters["rss_after_viewports_MB"] = processStatusMegabytes(pid, "VmRSS:");

            for (int toggle = 0; toggle < scaled(kAspectToggles); ++toggle) {
                (*session)->send(base::Json{
                    {"type", "displayAspectFit"},
                    {"active", toggle % 2 == 0},
                    {"viewportWidth", 2732},
                    {"viewportHeight",
                     2048}}.dump());
                std::this_thread::sleep_for(kMessageGap);
            }
            std::this_thread::sleep_for(2s);
            state.counters["rss_after_toggles_MB"] = processStatusMegabytes(pid, "VmRSS:");
            starts = watcher.starts();
        }
        for (int again = 0; again < scaled(kSessions); ++again) {
            auto session = orvanta::testing::LoopbackSession::open((*host)->loopbackPort(), hello, false);
            if (!session) return state.SkipWithError("no session");
            Watcher watcher(**session);
            watcher.waitForFrame();
            starts += watcher.starts();
        }
        std::this_thread::sleep_for(2s);
        state.counters["rss_after_sessions_MB"] = processStatusMegabytes(pid, "VmRSS:");
        state.counters["rss_peak_MB"] = processStatusMegabytes(pid, "VmHWM:");
        state.counters["pipeline_starts"] = starts;
        (*host)->terminate();
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_HostMemoryThroughChurn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
