// Fixtures made by a shell script with real tools (calibre, ImageMagick) that take
// seconds: built once into a folder under the build folder, keyed by the script's
// content, and shared by every test process; processes running at the same time wait
// for one build through a file lock. Tests treat the folder as read-only.
// Any thread; blocks while the script runs.
#pragma once

#include <filesystem>
#include <string>

namespace kesta::test {

// Runs tests/support/<script> with a new folder as its argument unless a finished
// folder for this content of the script exists (it holds `marker`), and answers the
// folder. A failing script ends the test process with its output on standard error.
std::filesystem::path script_fixture(const std::string& script, const std::string& marker);

}  // namespace kesta::test
