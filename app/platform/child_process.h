// Starting other programs: the updater's tar and installer. The program is named by its
// path or found on PATH; the arguments go as they are (no shell); the standard handles
// are inherited. Any thread; run_program blocks its thread until the child ends.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"

namespace kesta::platform {

// Runs the program and waits: its exit code, or the sentence of why it could not start
// or why it did not end normally ("killed by signal 9").
Result<int, std::string> run_program(const std::vector<std::string>& argv);

// Starts the program and does not wait for it; it is reaped in the background.
Result<void, std::string> start_program(const std::vector<std::string>& argv);

}  // namespace kesta::platform
