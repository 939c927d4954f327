// What the benchmarks read of a process beside their timings.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace orvanta::bench {

// A memory figure of /proc/<pid>/status ("VmRSS:", "VmHWM:") in megabytes; 0 when it is not there.
inline double processStatusMegabytes(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024;
    }
    return 0;
}

}  // namespace orvanta::bench
