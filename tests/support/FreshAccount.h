// The user's folders of a fresh account for code in the test's own process: the XDG folders point
// into a private folder, removed with the account.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "support/TempDir.h"

namespace orvanta::testing {

class FreshAccount {
public:
    FreshAccount() {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const auto folder = home_.path() / name;
            std::filesystem::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
    }

private:
    TempDir home_{"account"};
};

}  // namespace orvanta::testing
