#include "app/FatalSignalLog.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "debug/DebugEnvironment.h"
#include "host/transport/Support.h"

namespace orvanta::app {
namespace {

struct Fatal {
    int number;
    const char* name;
};
constexpr std::array<Fatal, 7> kFatalSignals{{{SIGSEGV, "SIGSEGV"},
                                              {SIGBUS, "SIGBUS"},
                                              {SIGILL, "SIGILL"},
                                              {SIGFPE, "SIGFPE"},
                                              {SIGABRT, "SIGABRT"},
                                              {SIGSYS, "SIGSYS"},
                                              {SIGPIPE, "SIGPIPE"}}};
constexpr std::size_t kMaxFiles = 2;
constexpr mode_t kLogFileMode = 0644;
constexpr long kSecondsPerDay = 86'400;

// Set once at installation, read by the handler.
std::array<struct sigaction, kFatalSignals.size()> previousActions{};
std::array<int, kMaxFiles> fileFds{-1, -1};
long utcOffsetSeconds = 0;  // the local time's, at installation
volatile sig_atomic_t handling = 0;

// Writes into a fixed buffer; nothing here allocates or takes a lock.
class LineBuffer {
public:
    void text(std::string_view part) {
        for (char c : part) {
            if (length_ < line_.size()) line_[length_++] = c;
        }
    }
    void number(long value, int digits) {
        std::array<char, 20> reversed{};
        int count = 0;
        do {
            reversed[std::size_t(count++)] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while ((value > 0 || count < digits) && count < int(reversed.size()));
        while (count > 0) text(std::string_view(&reversed[std::size_t(--count)], 1));
    }
    void writeTo(int fd) const {
        std::size_t written = 0;
        while (written < length_) {
            const ssize_t n = ::write(fd, line_.data() + written, length_ - written);
            if (n <= 0) return;
            written += std::size_t(n);
        }
    }

private:
    std::array<char, 128> line_{};
    std::size_t length_ = 0;
};

// "HH:mm:ss.SSS fatal signal SIGSEGV (11): the process ends", as the host log's lines read.
LineBuffer fatalLine(const Fatal& fatal) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long local = ((now.tv_sec + utcOffsetSeconds) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
    LineBuffer line;
    line.number(local / 3600, 2);
    line.text(":");
    line.number(local / 60 % 60, 2);
    line.text(":");
    line.number(local % 60, 2);
    line.text(".");
    line.number(now.tv_nsec / 1'000'000, 3);
    line.text(" fatal signal ");
    line.text(fatal.name);
    line.text(" (");
    line.number(fatal.number, 1);
    line.text("): the process ends\n");
    return line;
}

bool isFault(int number) { return number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE; }

void onFatalSignal(int number, siginfo_t* info, void*) {
    std::size_t index = 0;
    while (index < kFatalSignals.size() && kFatalSignals[index].number != number) ++index;
    if (index == kFatalSignals.size()) return;
    if (!handling) {
        handling = 1;
        const LineBuffer line = fatalLine(kFatalSignals[index]);
        line.writeTo(STDOUT_FILENO);
        for (int fd : fileFds) {
            if (fd >= 0) line.writeTo(fd);
        }
    }
    ::sigaction(number, &previousActions[index], nullptr);
    // A fault comes again when its instruction is retried, for the previous handler to see as it
    // was; a signal that was sent or raised is raised again.
    if (!(isFault(number) && info != nullptr && info->si_code > 0)) ::raise(number);
}

}  // namespace

void installFatalSignalLog(const std::vector<std::string>& logPaths) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local)) utcOffsetSeconds = local.tm_gmtoff;
    for (std::size_t i = 0; i < logPaths.size() && i < kMaxFiles; ++i) {
        fileFds[i] = ::open(logPaths[i].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            kLogFileMode);
    }
    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        // A signal the process was started ignoring ends nothing.
        if (::sigaction(kFatalSignals[i].number, nullptr, &previousActions[i]) != 0) continue;
        if (previousActions[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kFatalSignals[i].number, &action, nullptr);
    }
}

std::vector<std::string> applicationLogPaths() {
    std::vector<std::string> paths{std::string(host::Log::kPath)};
    if (const char* debugLog = std::getenv(std::string(debug::kLogVariable).c_str()); debugLog && *debugLog) {
        paths.emplace_back(debugLog);
    }
    return paths;
}

}  // namespace orvanta::app
