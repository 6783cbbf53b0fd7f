/*
 * Runs lacks_gpu and then prefer_cpu_painting_without_gpu on a table of made-up devices folders
 * and starting values of one environment variable, comparing the answer and the variable's final
 * value with each row.
 */
#include "app/platform/painting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

std::string painting_variable() {
  // getenv gives null for an unset variable, which must not reach std::string; the marker also
  // keeps unset apart from "0".
  const char* value = std::getenv(kCpuPaintingVariable);
  return value == nullptr ? "(unset)" : value;
}

TEST(Painting, CpuPaintingIsAskedForOnlyWithoutARenderNodeAndNeverOverAUsersChoice) {
  kesta::test::TempFolder root;
  struct Case {
    const char* what;
    std::vector<std::string> devices;  // files in the devices folder; none: no folder
    bool folder;
    bool lacks;
    const char* before;  // the variable as the user left it; nullptr: unset
    std::string after;
  };
  const Case cases[] = {
      {"no devices folder", {}, false, true, nullptr, "1"},
      {"an empty devices folder", {}, true, true, nullptr, "1"},
      {"a display without acceleration", {"card0"}, true, true, nullptr, "1"},
      {"a GPU", {"card0", "renderD128"}, true, false, nullptr, "(unset)"},
      {"the user's own choice", {}, false, true, "0", "0"},
      {"the user's choice with a GPU", {"renderD128"}, true, false, "1", "1"},
  };
  int n = 0;
  for (const Case& each : cases) {
    // A fresh path per row (dri0, dri1, ...) keeps one row's files out of the next; without
    // `folder` it names nothing on disk.
    std::filesystem::path devices = root.path() / ("dri" + std::to_string(n++));
    if (each.folder) std::filesystem::create_directory(devices);
    for (const std::string& name : each.devices) std::ofstream(devices / name) << "";
    kesta::test::ScopedEnv env;
    // Both branches fix the starting state, so a value inherited by the test run cannot decide a
    // row.
    if (each.before != nullptr)
      env.set(kCpuPaintingVariable, each.before);
    else
      env.unset(kCpuPaintingVariable);
    EXPECT_EQ(lacks_gpu(devices), each.lacks) << each.what;
    prefer_cpu_painting_without_gpu(devices);
    // With no folder, an unset variable ends as "1" but a preset "0" stays "0".
    EXPECT_EQ(painting_variable(), each.after) << each.what;
  }
}

}  // namespace
}  // namespace kesta::platform
