// What the benchmarks that run the real host share: where its program is and what it holds.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

// A memory figure of /proc/<pid>/status ("VmRSS:", "VmHWM:") in megabytes; 0 when it is not there.
inline double processStatusMegabytes(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024;
    }
    return 0;
}

}  // namespace orvanta::bench
