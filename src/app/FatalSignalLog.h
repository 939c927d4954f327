// A line in the application's logs when the process dies of a fatal signal (a crash, an abort, a
// write to a closed pipe), so that an end nobody asked for leaves its reason. The line is written
// with async-signal-safe calls only; the signal then goes on to the handler it had before.
#pragma once

#include <string>
#include <vector>

namespace orvanta::app {

// Standard output and the files at `logPaths` (appended to, created when missing) get the line.
// Installed once; a later call changes nothing.
void installFatalSignalLog(const std::vector<std::string>& logPaths);

// The host log and, in a debug run, the client's debug log.
std::vector<std::string> applicationLogPaths();

}  // namespace orvanta::app
