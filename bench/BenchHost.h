// What the benchmarks that run the real host share: where its program is and the screen it serves.
#pragma once

#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "BenchDesktop.h"
#include "platform/x11/XConnection.h"
#include "support/XvfbFixture.h"

namespace orvanta::bench {

// ORVANTA_TEST_HOST, else the test-host program built alongside (empty when neither).
inline std::string testHostProgram() {
    if (const char* configured = std::getenv("ORVANTA_TEST_HOST")) return configured;
#ifdef ORVANTA_TEST_HOST_PATH
    return ORVANTA_TEST_HOST_PATH;
#else
    return {};
#endif
}

// The test-host program and a private Xvfb with openbox at the benchmarks' size, with an X
// connection to draw on it.
struct HostBench {
    std::string program;
    std::unique_ptr<testing::XvfbServer> server;
    std::unique_ptr<platform::x11::XConnection> x;
};

// Why the benchmark is skipped when any of them is missing.
inline std::expected<HostBench, std::string> startHostBench() {
    HostBench bench{.program = testHostProgram()};
    if (bench.program.empty()) return std::unexpected("no test-host program (set ORVANTA_TEST_HOST)");
    auto server = testing::XvfbServer::start({.width = kWidth, .height = kHeight, .windowManager = true});
    if (!server) return std::unexpected("Xvfb: " + server.error());
    bench.server = std::move(*server);
    auto x = platform::x11::XConnection::open(bench.server->display());
    if (!x) return std::unexpected("no X connection");
    bench.x = std::move(*x);
    return bench;
}

}  // namespace orvanta::bench
