# Writes the application's build facts to OUTPUT, at every build, touching the file only when they
# changed: the version is the project's, the build is the source's commit, marked "-dirty" where the
# tree had changes not committed; empty outside a git checkout.
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
  OUTPUT_VARIABLE build OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed)
  set(build "")
endif()
set(text "// Made by cmake/BuildInfo.cmake at build time.
#include \"app/BuildInfo.h\"

std::string_view orvanta::app::appVersion() { return \"${VERSION}\"; }
std::string_view orvanta::app::appBuild() { return \"${build}\"; }
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" before)
endif()
if(NOT text STREQUAL before)
  file(WRITE "${OUTPUT}" "${text}")
endif()
