// The orvanta program as a user starts it, with its default settings: on a desktop with a window
// manager it opens its window and listens; without a display it says so; through scripts/run on a
// machine without a display it brings up its own desktop, prints a pairing code a device pairs with
// and gets video from, and Ctrl+C leaves nothing running; where the host cannot serve, the command
// ends at once with the host's reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/x11/X11WindowSystem.h"
#include "support/ChildProcess.h"
#include "support/FakeHostDevice.h"
#include "support/LoopbackDevice.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/XvfbFixture.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

// Every process below `root`, children first found through /proc.
std::set<pid_t> descendants(pid_t root) {
    std::set<pid_t> found{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = readFile(entry.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            const pid_t pid = std::stoi(name);
            if (found.contains(parent) && found.insert(pid).second) grew = true;
        }
    }
    return found;
}

TEST(OrvantaProgramTest, OpensItsWindowOnTheDesktopAndListens) {
    ORVANTA_REQUIRE_XVFB(XvfbOptions{.windowManager = true});
    ORVANTA_REQUIRE_FREE_PROGRAM_PORT();
    FreshUser user("app");
    auto environment = user.folders();
    environment.push_back("DISPLAY=" + display);
    const auto log = user.home() / "orvanta.log";
    const auto started = std::chrono::steady_clock::now();
    auto pid = startChild({.argv = {ORVANTA_APP}, .extraEnvironment = environment, .logPath = log.string()});
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(waitUntil([] { return acceptsOnLoopback(kProgramLoopbackPort); }, 20s)) << readFile(log);
    std::cout
        << "start to listening: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms (debug build with sanitizers)\n";

    auto windows = platform::x11::X11WindowSystem::open(display);
    ASSERT_TRUE(windows) << windows.error();
    const auto titled = [&] {
        const auto list = (*windows)->windowList(true);
        return list && std::any_of(list->begin(), list->end(), [&](const platform::WindowDescription& window) {
                   return window.title == "Orvanta" && window.ownerPid == *pid;
               });
    };
    EXPECT_TRUE(waitUntil(titled, 10s));

    // A second start hands over to the first one and ends.
    auto second = startChild({.argv = {ORVANTA_APP}, .extraEnvironment = environment, .logPath = {}});
    ASSERT_TRUE(second);
    EXPECT_EQ(exitedWithin(*second, 20s), 0);

    ::kill(*pid, SIGINT);
    EXPECT_EQ(exitedWithin(*pid, 20s), 0) << readFile(log);
    EXPECT_EQ(readFile(log).find("Sanitizer"), std::string::npos) << readFile(log);
}

TEST(OrvantaProgramTest, WithoutADisplaySaysSoInOneLineAndEnds) {
    FreshUser user("app");
    auto environment = user.folders();
    environment.push_back("DISPLAY=");
    const auto log = user.home() / "orvanta.log";
    auto pid = startChild({.argv = {ORVANTA_APP}, .extraEnvironment = environment, .logPath = log.string()});
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(exitedWithin(*pid, 20s), 1) << readFile(log);
    const std::string printed = readFile(log);
    EXPECT_TRUE(printed.starts_with("orvanta: no display found (")) << printed;
    EXPECT_NE(printed.find("scripts/run serves a desktop of its own\n"), std::string::npos) << printed;
    EXPECT_EQ(std::ranges::count(printed, '\n'), 1) << printed;
}

// A network of its own with only the loopback interface, up: the program's standard ports there
// are free whatever else runs on this machine, and taken only when the test takes them.
class PrivateNetwork {
public:
    PrivateNetwork() {
        inside([this] {
            if (::unshare(CLONE_NEWNET) != 0) return;
            const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request{};
            std::strcpy(request.ifr_name, "lo");
            if (::ioctl(control, SIOCGIFFLAGS, &request) == 0) {
                request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
                if (::ioctl(control, SIOCSIFFLAGS, &request) == 0)
                    namespace_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            }
            ::close(control);
        });
    }
    ~PrivateNetwork() {
        for (const int fd : {namespace_, held_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    bool ready() const { return namespace_ >= 0; }
    // Another program's listener on the loopback port.
    bool take(std::uint16_t port) {
        inside([&] {
            if (::setns(namespace_, CLONE_NEWNET) != 0) return;
            held_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr address = loopbackAddress(port);
            if (::bind(held_, &address, sizeof(sockaddr_in)) != 0 || ::listen(held_, 1) != 0) {
                ::close(held_);
                held_ = -1;
            }
        });
        return held_ >= 0;
    }
    // A program started in this network.
    std::expected<pid_t, std::string> start(std::vector<std::string> argv, std::vector<std::string> environment,
                                            const std::filesystem::path& log) const {
        argv.insert(argv.begin(), {"nsenter", "--net=/proc/self/fd/3", "--"});
        return startChild(
            {.argv = argv, .extraEnvironment = environment, .logPath = log.string(), .passFd = namespace_});
    }

private:
    // Network namespaces belong to threads: the test's own threads stay where they are.
    template <class F>
    static void inside(F work) {
        std::thread(work).join();
    }

    int namespace_ = -1;
    int held_ = -1;
};

struct ScriptEnd {
    std::optional<int> status;
    std::string printed;
};

// scripts/run as a user starts it on a machine without a display, with `environment` and any
// `wrapper` in front of it, in `network`; its status and what it printed once it ended.
ScriptEnd runScript(const PrivateNetwork& network, std::vector<std::string> environment,
                    const std::filesystem::path& log, std::vector<std::string> wrapper = {}) {
    environment.push_back("DISPLAY=");
    // The build this test belongs to, so the script finds its program built.
    environment.push_back("ORVANTA_RUN_BUILD_DIR=" + std::filesystem::path(ORVANTA_APP).parent_path().string());
    wrapper.push_back(std::string(ORVANTA_SOURCE_DIR) + "/scripts/run");
    // An X server started in a network namespace of its own finds every display's abstract socket
    // free there, so while it looks for a free display it replaces, then removes, the socket files
    // of the servers outside. The script's server gets a socket folder of its own.
    wrapper.insert(wrapper.begin(), {"unshare", "--mount", "--", "sh", "-c",
                                     "mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec \"$@\"", "sh"});
    const auto started = std::chrono::steady_clock::now();
    auto script = network.start(wrapper, environment, log);
    if (!script) return {std::nullopt, script.error()};
    auto status = exitedWithin(*script, 120s);
    if (!status) {
        ::kill(*script, SIGINT);
        exitedWithin(*script, 30s);
    }
    std::cout
        << "scripts/run ended after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms\n";
    return {status, readFile(log)};
}

// Where the host cannot serve a device, the command prints no code and ends as soon as the host has
// said why, with the host's own reason.
TEST(OrvantaProgramTest, RunEndsAtOnceWithTheHostsReasonWhenItCannotServe) {
    ORVANTA_REQUIRE_XVFB(XvfbOptions{.windowManager = true});
    const auto expectEndedWith = [](const ScriptEnd& end, const std::string& reason) {
        EXPECT_EQ(end.status, 1) << end.printed;
        EXPECT_NE(end.printed.find(reason), std::string::npos) << end.printed;
        EXPECT_EQ(end.printed.find("Pairing code"), std::string::npos) << end.printed;
    };
    {
        SCOPED_TRACE("the loopback port is taken");
        PrivateNetwork network;
        ASSERT_TRUE(network.ready());
        ASSERT_TRUE(network.take(kProgramLoopbackPort));
        FreshUser user("app");
        auto environment = user.folders();
        environment.push_back("TMPDIR=" + user.home().string());
        const auto end = runScript(network, environment, user.home() / "run.log");
        expectEndedWith(end,
                        "orvanta: Orvanta cannot listen for devices on 127.0.0.1:8766 and port 8767: server failed: ");
        EXPECT_NE(end.printed.find("in use"), std::string::npos) << end.printed;
    }
    {
        SCOPED_TRACE("the home folder is read-only");
        PrivateNetwork network;
        ASSERT_TRUE(network.ready());
        FreshUser user("app");
        FreshUser elsewhere("run");
        auto environment = user.folders();
        environment.push_back("HOME=" + user.home().string());
        environment.push_back("XDG_RUNTIME_DIR=" + elsewhere.home().string());
        environment.push_back("TMPDIR=" + elsewhere.home().string());
        const auto end = runScript(network, environment, elsewhere.home() / "run.log",
                                   {"unshare", "--mount", "--", "sh", "-c",
                                    "mount --bind \"$HOME\" \"$HOME\" && mount -o remount,bind,ro \"$HOME\" && "
                                    "exec \"$0\""});
        expectEndedWith(end, "orvanta: Orvanta cannot keep paired devices in " + user.home().string() +
                                 "/XDG_DATA_HOME/orvanta, so no device could pair: registry load error: ");
    }
    {
        SCOPED_TRACE("run a second time");
        PrivateNetwork network;
        ASSERT_TRUE(network.ready());
        FreshUser user("app");
        auto environment = user.folders();
        auto first = network.start(
            {ORVANTA_APP},
            [&] {
                auto own = environment;
                own.push_back("DISPLAY=" + display);
                return own;
            }(),
            user.home() / "first.log");
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(waitUntil(
            [&] { return readFile(user.home() / "first.log").find("server ready") != std::string::npos; }, 30s))
            << readFile(user.home() / "first.log");
        environment.push_back("TMPDIR=" + user.home().string());
        const auto end = runScript(network, environment, user.home() / "run.log");
        expectEndedWith(end, "orvanta: Orvanta already runs for this user; end that one");
        ::kill(*first, SIGINT);
        EXPECT_EQ(exitedWithin(*first, 20s), 0);
    }
}

// A process that ends unasked leaves its reason where its log lines go.
TEST(OrvantaProgramTest, AnAbortLeavesItsReasonInTheLog) {
    ORVANTA_REQUIRE_XVFB(XvfbOptions{.windowManager = true});
    ORVANTA_REQUIRE_FREE_PROGRAM_PORT();
    FreshUser user("abort");
    auto environment = user.folders();
    environment.push_back("DISPLAY=" + display);
    const auto log = user.home() / "orvanta.log";
    auto pid = startChild({.argv = {ORVANTA_APP}, .extraEnvironment = environment, .logPath = log.string()});
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(waitUntil([] { return acceptsOnLoopback(kProgramLoopbackPort); }, 20s)) << readFile(log);

    ::kill(*pid, SIGABRT);
    const auto status = exitedWithin(*pid, 20s);
    if (!processGoneWithin(*pid, 1s)) stopChild(*pid);
    EXPECT_EQ(status, 128 + SIGABRT) << "ended by the abort";
    EXPECT_NE(readFile(log).find(" fatal signal SIGABRT (6): the process ends\n"), std::string::npos) << readFile(log);
}

TEST(OrvantaProgramTest, RunWithoutADisplayServesItsOwnDesktopUntilCtrlC) {
    ORVANTA_REQUIRE_FREE_PROGRAM_PORT();
    FreshUser user("app");
    auto environment = user.folders();
    environment.push_back("DISPLAY=");
    environment.push_back("TMPDIR=" + user.home().string());
    // The build this test belongs to, so the script finds its program built.
    environment.push_back("ORVANTA_RUN_BUILD_DIR=" + std::filesystem::path(ORVANTA_APP).parent_path().string());
    const auto log = user.home() / "run.log";
    auto script = startChild({.argv = {std::string(ORVANTA_SOURCE_DIR) + "/scripts/run"},
                              .extraEnvironment = environment,
                              .logPath = log.string()});
    ASSERT_TRUE(script) << script.error();
    // Whatever the test finds, the script is interrupted as Ctrl+C would, so it ends what it started.
    struct Interrupt {
        pid_t pid;
        std::optional<int> status;
        ~Interrupt() {
            if (status) return;
            ::kill(pid, SIGINT);
            exitedWithin(pid, 30s);
        }
    } interrupt{*script, std::nullopt};

    const std::regex codeLine("Pairing code: ([A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{2})");
    std::smatch match;
    std::string printed;
    ASSERT_TRUE(waitUntil(
        [&] {
            printed = readFile(log);
            if (printed.find("orvanta: ") != std::string::npos) return true;  // the script gave up
            return std::regex_search(printed, match, codeLine) &&
                   printed.find("(this machine, or through an SSH tunnel)") != std::string::npos;
        },
        120s));
    ASSERT_TRUE(std::regex_search(printed, match, codeLine)) << printed;
    const std::string code = match[1];
    EXPECT_NE(printed.find("5 minutes"), std::string::npos) << printed;
    EXPECT_NE(printed.find("http://127.0.0.1:8766"), std::string::npos) << printed;

    // A device pairs with the printed code and gets the desktop's video.
    const auto paired = postPair(kProgramLoopbackPort, pairBody(code, "run-device", "Tab"));
    ASSERT_EQ(paired.status, "200 OK") << printed;
    auto session = LoopbackSession::open(
        kProgramLoopbackPort, padHello(paired.body.value("deviceToken", ""), "run-device", 640, 360, 30), false);
    ASSERT_TRUE(session) << session.error();
    const auto packet = (*session)->nextPacket();
    ASSERT_TRUE(packet) << "no video";
    EXPECT_FALSE(packet->payload().empty());
    (*session).reset();

    const auto started = descendants(*script);
    EXPECT_GE(started.size(), 5u);  // the script, Xvfb, openbox, PulseAudio and orvanta
    // Ctrl+C as a terminal sends it: to the script and whatever it runs in its own session (its
    // waits' `sleep`s), not to what it started in sessions of their own.
    const auto ctrlC = [&] {
        ::kill(*script, SIGINT);
        for (const pid_t pid : descendants(*script)) {
            if (::getsid(pid) == ::getsid(*script)) ::kill(pid, SIGINT);
        }
    };
    ctrlC();
    // An impatient second Ctrl+C while the script ends what it started must not cut that short:
    // it comes once the ending waits for a process to go (a `sleep` of the script's own session).
    const auto ending = [&] {
        for (const pid_t pid : descendants(*script)) {
            if (pid != *script && ::getsid(pid) == ::getsid(*script) &&
                readFile(std::filesystem::path("/proc") / std::to_string(pid) / "comm").starts_with("sleep"))
                return true;
        }
        return false;
    };
    // Its processes may all go at the first asking, so the script can be done before a wait is seen.
    const auto done = [&] {
        return readFile(std::filesystem::path("/proc") / std::to_string(*script) / "stat").find(") Z ") !=
               std::string::npos;
    };
    EXPECT_TRUE(waitUntil([&] { return ending() || done(); }, 10s));
    ctrlC();
    interrupt.status = exitedWithin(*script, 30s);
    ASSERT_TRUE(interrupt.status) << readFile(log);
    EXPECT_EQ(interrupt.status, 130);
    for (const pid_t pid : started) EXPECT_TRUE(processGoneWithin(pid, 5s)) << "left running: " << pid;
    EXPECT_FALSE(acceptsOnLoopback(kProgramLoopbackPort));
    for (const auto& entry : std::filesystem::directory_iterator(user.home()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("orvanta-run.")) << entry.path();
}

}  // namespace
}  // namespace orvanta::testing
