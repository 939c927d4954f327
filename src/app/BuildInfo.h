// What this build of the application is, as the build itself recorded it.
#pragma once

#include <string_view>

namespace orvanta::app {

// The project's version, "1.0.0".
std::string_view appVersion();
// The commit the build was made from, "-dirty" added for changes not committed; empty when unknown.
std::string_view appBuild();

}  // namespace orvanta::app
