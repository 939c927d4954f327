// The real host end to end on loopback at 1080p, with its default settings (the blackout covers
// up, the capture composing the windows beneath them): the test-host program serving a private
// Xvfb whose desktop, a window over the whole screen, changes 60 times a second, and a device
// reading the video channel and acknowledging every frame as a client does. Capture-to-received
// latency (a frame's presentation time is its grab, or its composition, on the uptime clock,
// which both processes share) and frames a second, next to the bare x264 encode of the same
// pictures in the same run; draw-to-received latency, from the uptime the drawing X client paints
// into each picture, read back from the decoded pictures; how long the first picture took from
// the video channel's authentication and how old it was on arrival; then the host's CPU and
// wake-ups with the device still connected and the screen unchanged, and the host's resident
// memory.
//
// Measured on a shared 8-core AMD EPYC (load 0.3-1.0; Release, six runs, median first): 59.7
// (59.5-59.8) frames a second; capture-to-received p50 3.4 ms, p95 4.4 ms (3.8-4.7), 1.19 times
// (1.05-1.29) the bare encode's p95 of 3.8 ms (3.0-4.4) back to back, 0.91 times (0.86-0.98) its
// p95 of 4.8 ms (4.4-5.1) at the stream's pace. The pipeline beats the bare encode at the same
// pace because the capture tells x264 what changed and it skips the rest, which the bare encode of
// whole pictures cannot; the back-to-back p95 moves from run to run, and the ratio with it: an
// encoder fed 60 pictures a second starts each one slower than one fed back to back (idle cores
// wake and refill their caches). Draw-to-received p50 7.5 ms, p95 8.9 ms (6.4-14.2); the first
// picture 148 ms (135-159) after the video channel's authentication, 21 ms (14-32) old on arrival
// (most of the wait is the X server redirecting the windows and composing the first picture
// under the covers); idle host CPU 0-0.2 % of a core and 8.5 (8.0-9.0) wake-ups a second: one
// housekeeping second, which carries the keep-alive's ping, the lock poll and the still pointer's
// look; the transport's write of the ping and read of the pong; the screen stream's four-second
// check, a few switches with the X server; the input sink's four-second watch check; the rest
// involuntary switches; host RSS 101 MB. The host alone on two cores
// (ORVANTA_BENCH_HOST_CPUS=0,1): 59.6 (59.6-59.7) frames a second, p95 ratio 1.75 (1.68-2.00)
// back to back and 1.25 (1.24-1.30) paced, draw-to-received p95 7.8 ms (7.7-9.7), 8 idle
// wake-ups.
//
// ORVANTA_TEST_HOST names the test-host program when it was not built alongside (configure with
// -DORVANTA_TESTS=ON -DORVANTA_BENCH=ON); ORVANTA_BENCH_SECONDS sets the changing phase (10 s);
// ORVANTA_BENCH_HOST_CPUS ("0,1") pins the host alone to those cores.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchDesktop.h"
#include "host/controller/HostController.h"
#include "host/media/CaptureConverter.h"
#include "host/media/Encoder.h"
#include "protocol/StreamConfig.h"
#include "support/FakeHostDevice.h"
#include "support/H264TestDecoder.h"
#include "support/LoopbackDevice.h"
#include "support/TestHostProcess.h"
#include "support/XvfbFixture.h"

namespace {

using namespace orvanta;
using namespace orvanta::bench;
using namespace std::chrono_literals;

constexpr auto kIdleSettle = 1s;
constexpr auto kIdleMeasured = 5s;
constexpr auto kFrameInterval = 16'667us;

std::string testHostProgram() {
    if (const char* configured = std::getenv("ORVANTA_TEST_HOST")) return configured;
#ifdef ORVANTA_TEST_HOST_PATH
    return ORVANTA_TEST_HOST_PATH;
#else
    return {};
#endif
}

int changingSeconds() {
    const char* configured = std::getenv("ORVANTA_BENCH_SECONDS");
    return configured ? std::atoi(configured) : 10;
}

// Every thread of a process onto the cores ORVANTA_BENCH_HOST_CPUS lists ("0,1"), when it is set;
// threads it starts later inherit them. Only the host is pinned: the X server and the device keep
// the rest of the machine.
void pinHost(pid_t pid) {
    const char* listed = std::getenv("ORVANTA_BENCH_HOST_CPUS");
    if (!listed) return;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    std::istringstream list(listed);
    for (std::string core; std::getline(list, core, ',');) CPU_SET(std::stoi(core), &cores);
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof cores, &cores);
    }
}

// A process's user and system time in seconds, from /proc.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How often a process's threads have been woken so far: their context switches, from /proc.
double processWakeUps(pid_t pid) {
    double switches = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("_ctxt_switches:") != std::string::npos)
                switches += std::stod(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

double processStatusMegabytes(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024;
    }
    return 0;
}

std::string hello(const std::string& token) {
    return base::Json{{"type", "hello"},
                      {"token", token},
                      {"deviceId", "bench-device"},
                      {"idiom", "pad"},
                      {"viewport", {{"width", kWidth}, {"height", kHeight}}},
                      {"caps", {{"codecs", {"h264"}}, {"lowPower", false}, {"maxFps", 60}}}}
        .dump();
}

// The device's reading side: every video frame's age on arrival, acknowledged at once; and, from
// the decoded pictures (on a thread of their own, so decoding never delays a read), how long each
// drawing took from the X client that drew it to its first arrival.
class FrameReader {
public:
    explicit FrameReader(orvanta::testing::LoopbackSession& session) : session_(session) {
        thread_ = std::thread([this] {
            while (auto packet = session_.nextPacket()) {
                const auto type = packet->header().type;
                if (type == protocol::PacketType::config) {
                    if (auto config = protocol::StreamConfig::decode(*packet))
                        post({config->sps, config->pps, 0, true});
                    continue;
                }
                if (type != protocol::PacketType::video) continue;
                const auto arrived = now();
                session_.ack(packet->header());
                post({base::Bytes(packet->payload().begin(), packet->payload().end()), {}, arrived, false});
                std::lock_guard guard(mutex_);
                if (arrivals_.empty()) first_ = {arrived, packet->header().ptsMicros};
                arrivals_.push_back(arrived);
                ages_.push_back(static_cast<double>(arrived - packet->header().ptsMicros) / 1000);
            }
            post({{}, {}, 0, false});  // the end
        });
        decoding_ = std::thread([this] { decode(); });
    }
    ~FrameReader() {
        session_.close();
        thread_.join();
        decoding_.join();
    }

    // The first video frame's arrival and presentation time, once it came.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first() {
        std::lock_guard guard(mutex_);
        return first_;
    }
    // Ages in milliseconds of the frames that arrived in [from, to).
    std::vector<double> agesBetween(std::uint64_t from, std::uint64_t to) {
        std::lock_guard guard(mutex_);
        return between(arrivals_, ages_, from, to);
    }
    // Draw-to-arrival times in milliseconds of the drawings that first arrived in [from, to).
    std::vector<double> drawAgesBetween(std::uint64_t from, std::uint64_t to) {
        std::lock_guard guard(mutex_);
        return between(drawArrivals_, drawAges_, from, to);
    }

private:
    struct Item {
        base::Bytes bytes;  // an access unit, or the SPS
        base::Bytes pps;
        std::uint64_t arrived = 0;
        bool config = false;
    };

    static std::vector<double> between(const std::vector<std::uint64_t>& arrivals, const std::vector<double>& values,
                                       std::uint64_t from, std::uint64_t to) {
        std::vector<double> found;
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            if (arrivals[i] >= from && arrivals[i] < to) found.push_back(values[i]);
        }
        return found;
    }

    void post(Item item) {
        std::lock_guard guard(mutex_);
        queue_.push_back(std::move(item));
        queued_.notify_one();
    }

    void decode() {
        std::unique_ptr<orvanta::testing::H264Decoder> decoder;
        std::uint64_t lastStamp = 0;
        for (;;) {
            Item item;
            {
                std::unique_lock guard(mutex_);
                queued_.wait(guard, [&] { return !queue_.empty(); });
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            if (item.config) {
                decoder = std::make_unique<orvanta::testing::H264Decoder>(std::pair(item.bytes, item.pps));
                continue;
            }
            if (item.bytes.empty()) return;
            const AVFrame* frame = decoder ? decoder->decode(item.bytes) : nullptr;
            if (!frame) continue;
            const std::uint64_t stamp = readStamp(frame->data[0], frame->linesize[0]);
            // A picture of a drawing already seen (a pointer move, a repeat) is no new arrival.
            if (stamp <= lastStamp || stamp > item.arrived) continue;
            lastStamp = stamp;
            std::lock_guard guard(mutex_);
            drawArrivals_.push_back(item.arrived);
            drawAges_.push_back(static_cast<double>(item.arrived - stamp) / 1000);
        }
    }

    orvanta::testing::LoopbackSession& session_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Item> queue_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first_;
    std::vector<std::uint64_t> arrivals_;
    std::vector<double> ages_;
    std::vector<std::uint64_t> drawArrivals_;
    std::vector<double> drawAges_;
    std::thread thread_;
    std::thread decoding_;
};

// The bare x264 encode of the same pictures, in milliseconds each: back to back, or `paced` at the
// stream's 60 a second, as the host encodes them (an encoder idle between pictures starts each one
// slower: its threads wake and the cores have slowed down).
std::vector<double> bareEncodeTimes(Desktop& desktop, int frames, bool paced) {
    host::Encoder encoder(kWidth, kHeight, [](std::string_view) {});
    encoder.start();
    host::CaptureConverter converter({kWidth, kHeight});
    std::vector<double> times;
    std::uint64_t started = 0;
    encoder.onEncoded = [&](base::Bytes, bool, std::uint64_t) {
        times.push_back(static_cast<double>(now() - started) / 1000);
    };
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; frame <= frames; ++frame) {
        if (paced) std::this_thread::sleep_until(next += kFrameInterval);
        const auto& pixels = desktop.render(frame);
        const platform::ScreenImage image{
            {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 4}, kWidth, kHeight, kWidth * 4, 0};
        auto nv12 = converter.convert(image, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight});
        started = now();
        encoder.encode(nv12, static_cast<std::uint64_t>(frame) * 16'667);
    }
    if (!times.empty()) times.erase(times.begin());  // the first keyframe
    return times;
}

// A mapped top-level window over the whole screen, for the desktop to be drawn in.
xcb_window_t screenWindow(platform::x11::XConnection& x) {
    const xcb_window_t window = xcb_generate_id(x.get());
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, window, x.root(), 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(x.get(), window);
    Desktop::sync(x);
    return window;
}

void BM_HostEndToEnd1080p(benchmark::State& state) {
    const std::string program = testHostProgram();
    if (program.empty()) return state.SkipWithError("no test-host program (set ORVANTA_TEST_HOST)");
    auto server = orvanta::testing::XvfbServer::start({.width = kWidth, .height = kHeight});
    if (!server) return state.SkipWithError(("Xvfb: " + server.error()).c_str());
    auto x = platform::x11::XConnection::open((*server)->display());
    if (!x) return state.SkipWithError("no X connection");
    // The desktop is drawn in a window, as applications draw: the host's blackout covers (on by
    // default) hide the root window beneath them, and the capture composes the windows.
    const xcb_window_t window = screenWindow(**x);
    const xcb_gcontext_t gc = xcb_generate_id((*x)->get());
    xcb_create_gc((*x)->get(), gc, window, 0, nullptr);
    Desktop desktop;
    desktop.drawAll(**x, gc, window);
    char home[] = "/tmp/orvanta-bench-host-XXXXXX";
    if (!::mkdtemp(home)) return state.SkipWithError("no temporary folder");

    for (auto _ : state) {
        auto host = orvanta::testing::TestHostProcess::start(program, home, {"DISPLAY=" + (*server)->display()});
        if (!host) return state.SkipWithError(("test-host: " + host.error()).c_str());
        pinHost((*host)->pid());
        const auto paired = orvanta::testing::postPair((*host)->loopbackPort(),
                                                       orvanta::testing::pairBody((*host)->pairCode(), "bench-device"));
        auto session = orvanta::testing::LoopbackSession::open((*host)->loopbackPort(),
                                                               hello(paired.body.value("deviceToken", "")), false);
        if (!session) return state.SkipWithError("no session");
        const std::uint64_t authenticated = now();
        std::vector<double> latencies;
        std::vector<double> drawLatencies;
        double fps = 0;
        {
            FrameReader reader(**session);
            std::this_thread::sleep_for(1s);  // the pipeline starts and sends its first keyframe
            if (const auto first = reader.first()) {
                state.counters["first_frame_wait_ms"] = static_cast<double>(first->first - authenticated) / 1000;
                state.counters["first_frame_age_ms"] = static_cast<double>(first->first - first->second) / 1000;
            }
            const int seconds = changingSeconds();
            const auto from = now();
            const auto start = std::chrono::steady_clock::now();
            int frame = 0;
            for (auto next = start; next < start + std::chrono::seconds(seconds); next += kFrameInterval) {
                std::this_thread::sleep_until(next);
                desktop.draw(**x, gc, ++frame, true, window);
            }
            const auto to = now();
            latencies = reader.agesBetween(from, to);
            drawLatencies = reader.drawAgesBetween(from, to);
            fps = static_cast<double>(latencies.size()) / seconds;

            // Still screen, device connected.
            std::this_thread::sleep_for(kIdleSettle);
            const double before = processCpuSeconds((*host)->pid());
            const double wakeUpsBefore = processWakeUps((*host)->pid());
            std::this_thread::sleep_for(kIdleMeasured);
            const double idle = processCpuSeconds((*host)->pid()) - before;
            const double idleSeconds = std::chrono::duration<double>(kIdleMeasured).count();
            state.counters["idle_cpu_percent"] = idle / idleSeconds * 100;
            state.counters["idle_wakeups_per_s"] = (processWakeUps((*host)->pid()) - wakeUpsBefore) / idleSeconds;
            state.counters["host_rss_MB"] = processStatusMegabytes((*host)->pid(), "VmRSS:");
            state.counters["host_rss_peak_MB"] = processStatusMegabytes((*host)->pid(), "VmHWM:");
        }
        session->reset();
        (*host)->terminate();

        const auto encode = bareEncodeTimes(desktop, 300, false);
        const auto pacedEncode = bareEncodeTimes(desktop, 300, true);
        state.counters["latency_p50_ms"] = percentile(latencies, 0.5);
        state.counters["latency_p95_ms"] = percentile(latencies, 0.95);
        state.counters["fps"] = fps;
        state.counters["encode_p50_ms"] = percentile(encode, 0.5);
        state.counters["encode_p95_ms"] = percentile(encode, 0.95);
        state.counters["p95_ratio"] = percentile(latencies, 0.95) / percentile(encode, 0.95);
        state.counters["encode_paced_p95_ms"] = percentile(pacedEncode, 0.95);
        state.counters["p95_ratio_paced"] = percentile(latencies, 0.95) / percentile(pacedEncode, 0.95);
        state.counters["draw_latency_p50_ms"] = percentile(drawLatencies, 0.5);
        state.counters["draw_latency_p95_ms"] = percentile(drawLatencies, 0.95);
        state.counters["frames"] = static_cast<double>(latencies.size());
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_HostEndToEnd1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
