// Starting the system's own programs from the program itself: the updater's tar and
// installer, the desktop's xdg-open. The program is named by its path or found on PATH;
// the arguments go as they are (no shell); the standard handles are inherited and every
// other descriptor is closed in the child. Any thread; run_program and run_tool_within
// block their thread until the child ends.
//
// This is not the plug-in runner's ChildProcess (plugin/child_process.h), on purpose.
// A plug-in is outside code: the runner gives it pipes, a process group and a mark of
// its own, bounds its time and ends every process it started when the call ends. The
// children here are trusted tools that must be left alone: the installer started at
// exit has to outlive the program and swap its folders after it is gone, and xdg-open
// hands the target to a browser or file manager that stays open. Putting them under
// the runner's sweep would kill exactly what they are started for.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace kesta::platform {

// Runs the program and waits: its exit code, or the sentence of why it could not start
// or why it did not end normally ("killed by signal 9").
Result<int, std::string> run_program(const std::vector<std::string>& argv);

// How a bounded run of a tool ended: its exit code (128 + the signal that ended it) and
// what it wrote on standard error, of which the first kToolErrorsLimit bytes are kept.
struct ToolRun {
  int exit_code = 0;
  std::string errors;
};
inline constexpr std::size_t kToolErrorsLimit = std::size_t{64} << 10;

// Runs the program in a process group of its own, its input and output on /dev/null and
// its standard error collected, and waits at most `limit`. A tool that has not ended by
// then is killed with its whole group and reaped before the call returns; the error is
// "{program} did not end within {N} seconds". For tools that must answer (udisksctl on a
// device that hangs), unlike run_program's, whose callers wait as long as a tool takes.
Result<ToolRun, std::string> run_tool_within(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Starts the program and does not wait for it; it is reaped in the background. The
// error is the sentence of why it could not start.
Result<void, std::string> start_program(const std::vector<std::string>& argv);

// The same with the error as the system's errno, for callers that word it themselves.
Result<void, int> start_detached(const std::vector<std::string>& argv);

}  // namespace kesta::platform
