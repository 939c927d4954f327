// A process that dies of a crash or an abort leaves a line saying so in its logs.
#include "app/FatalSignalLog.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/TempDir.h"

namespace orvanta::app {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

TEST(FatalSignalLogDeathTest, ACrashOrAnAbortLeavesItsLineInEachLog) {
    const struct {
        const char* name;
        void (*end)();
        const char* line;
    } cases[] = {
        {"a write through a wild pointer",
         [] { *reinterpret_cast<volatile int*>(std::uintptr_t{16}) = 1; },  // NOLINT(performance-no-int-to-ptr)
         " fatal signal SIGSEGV (11): the process ends\n"},
        {"an abort", [] { std::abort(); }, " fatal signal SIGABRT (6): the process ends\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir{"fatal"};
        const auto host = dir.path() / "host.log";
        const auto debug = dir.path() / "debug.log";
        EXPECT_DEATH(
            {
                installFatalSignalLog({host.string(), debug.string()});
                c.end();
            },
            "");
        for (const auto& log : {host, debug}) {
            const std::string text = contents(log);
            EXPECT_TRUE(text.ends_with(c.line)) << log << ": " << text;
            // "HH:mm:ss.SSS", as the host log's own lines begin.
            ASSERT_GE(text.size(), 13u) << text;
            EXPECT_EQ(text[2], ':');
            EXPECT_EQ(text[5], ':');
            EXPECT_EQ(text[8], '.');
        }
    }
}

}  // namespace
}  // namespace orvanta::app
