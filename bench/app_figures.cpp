// The application as a user runs it, with its default settings, on a private 1080p Xvfb with a
// window manager: process start to the loopback listener accepting, the CPU it takes idling with
// its window open and no device, and its resident memory while a device streams the desktop at
// 1080p (the desktop changing 60 times a second, every frame acknowledged as a client does).
//
// Measured on an 8-core shared machine loaded by other builds (Release, load average 15-19): start
// to listening 214-354 ms, idle 0.1-0.2 % of a core, 67 MB idle; streaming 1080p at 55-56 frames a
// second, 132-133 MB resident (peak 135 MB). Targets: under 1 s, under 1 % and under 250 MB.
//
// ORVANTA_APP names the program when it was not built alongside; the standard ports must be free.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "BenchDesktop.h"
#include "BenchFigures.h"
#include "support/ChildProcess.h"
#include "support/FakeHostDevice.h"
#include "support/LoopbackDevice.h"
#include "support/ProgramRun.h"
#include "support/XvfbFixture.h"

namespace {

using namespace orvanta;
using namespace orvanta::bench;
using namespace std::chrono_literals;

constexpr std::uint16_t kLoopbackPort = 8766;
constexpr auto kIdleSettle = 3s;
constexpr auto kIdleMeasured = 10s;
constexpr auto kStreamed = 10s;
constexpr auto kFrameInterval = 16'667us;

std::string appProgram() {
    if (const char* configured = std::getenv("ORVANTA_APP")) return configured;
#ifdef ORVANTA_APP_PATH
    return ORVANTA_APP_PATH;
#else
    return {};
#endif
}

double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);  // one line
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_AppFigures(benchmark::State& state) {
    const std::string program = appProgram();
    if (program.empty()) return state.SkipWithError("no orvanta program (set ORVANTA_APP)");
    auto server = orvanta::testing::XvfbServer::start({.width = kWidth, .height = kHeight, .windowManager = true});
    if (!server) return state.SkipWithError(("Xvfb: " + server.error()).c_str());
    auto x = platform::x11::XConnection::open((*server)->display());
    if (!x) return state.SkipWithError("no X connection");
    // The changing picture is an application's window over the whole screen: with the default
    // blackout the host composes what it sends from the windows beneath its covers.
    const xcb_window_t window = xcb_generate_id((*x)->get());
    const std::uint32_t values[] = {1};
    xcb_create_window((*x)->get(), XCB_COPY_FROM_PARENT, window, (*x)->root(), 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, (*x)->screen()->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    const xcb_gcontext_t gc = xcb_generate_id((*x)->get());
    xcb_create_gc((*x)->get(), gc, window, 0, nullptr);
    Desktop desktop;
    const orvanta::testing::FreshUser user("bench");
    if (user.home().empty()) return state.SkipWithError("no temporary folder");
    const auto codeFile = user.home() / "code";
    auto environment = user.folders();
    environment.push_back("DISPLAY=" + (*server)->display());
    environment.push_back("ZQ2_DEBUG_PAIR_FILE=" + codeFile.string());

    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto pid = orvanta::testing::startChild(
            {.argv = {program}, .extraEnvironment = environment, .logPath = (user.home() / "orvanta.log").string()});
        if (!pid) return state.SkipWithError(pid.error().c_str());
        if (!orvanta::testing::waitUntil([] { return orvanta::testing::acceptsOnLoopback(kLoopbackPort); }, 20s, 1ms))
            return state.SkipWithError("not listening");
        state.counters["start_to_listening_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

        std::this_thread::sleep_for(kIdleSettle);
        const double before = processCpuSeconds(*pid);
        std::this_thread::sleep_for(kIdleMeasured);
        state.counters["idle_cpu_percent"] =
            (processCpuSeconds(*pid) - before) / std::chrono::duration<double>(kIdleMeasured).count() * 100;
        state.counters["idle_rss_MB"] = processStatusMegabytes(*pid, "VmRSS:");

        // The window appears only now, so the idle figure is the application's window on show.
        xcb_map_window((*x)->get(), window);
        xcb_flush((*x)->get());
        std::this_thread::sleep_for(1s);
        desktop.drawAll(**x, gc, window);
        std::string pairingCode;
        std::ifstream(codeFile) >> pairingCode;
        const auto paired =
            orvanta::testing::postPair(kLoopbackPort, orvanta::testing::pairBody(pairingCode, "bench-device"));
        auto session = orvanta::testing::LoopbackSession::open(
            kLoopbackPort,
            orvanta::testing::padHello(paired.body.value("deviceToken", ""), "bench-device", kWidth, kHeight, 60),
            false);
        if (!session) return state.SkipWithError("no session");
        std::atomic<int> frames = 0;
        std::thread reader([&] {
            while (auto packet = (*session)->nextPacket()) {
                if (packet->header().type != protocol::PacketType::video) continue;
                (*session)->ack(packet->header());
                ++frames;
            }
        });
        const auto start = std::chrono::steady_clock::now();
        int frame = 0;
        for (auto next = start; next < start + kStreamed; next += kFrameInterval) {
            std::this_thread::sleep_until(next);
            desktop.draw(**x, gc, ++frame, false, window);
        }
        state.counters["streaming_rss_MB"] = processStatusMegabytes(*pid, "VmRSS:");
        state.counters["streaming_rss_peak_MB"] = processStatusMegabytes(*pid, "VmHWM:");
        state.counters["frames_received"] = frames.load();
        (*session)->close();
        reader.join();
        session->reset();
        ::kill(*pid, SIGTERM);
        int status = 0;
        ::waitpid(*pid, &status, 0);
    }
}
BENCHMARK(BM_AppFigures)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
