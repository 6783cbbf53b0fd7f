// How much memory a process of the program's own holds, read from /proc, and the end of
// one that holds too much: the host ends the reader's web process when it passes its
// bound, whatever made it grow. Every function here reads /proc or signals, so it is
// blocking work: call it on a worker, never on the window's thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kesta::platform {

// The anonymous resident memory (RssAnon) in a /proc/<pid>/status text, in bytes: the
// heap and the other private pages a process made itself, which is what a page that
// grows without end grows. Nullopt when the text holds no such line.
std::optional<std::uint64_t> anonymous_bytes_of_status(std::string_view status);

// The same read from the living process; nullopt when it is gone.
std::optional<std::uint64_t> anonymous_bytes_of(pid_t pid);

// The web processes (executables named WebKitWebProcess) among the descendants of
// `ancestor`, found through /proc.
std::vector<pid_t> web_processes_below(pid_t ancestor);

// A web process as one look found it.
struct MeasuredProcess {
  pid_t pid = 0;
  std::uint64_t anonymous_bytes = 0;
  double age_seconds = 0;  // since it started
};

// The web processes below `ancestor` but those in `earlier` (there before the ones
// watched), each with its anonymous memory and its age.
std::vector<MeasuredProcess> measure_web_processes(pid_t ancestor, const std::vector<pid_t>& earlier);

// Which of `measured` are due to be ended: past `limit` bytes and out of their launch
// window. One still inside it is not due yet: WebKit aborts the whole program when a web
// process dies before it has sent WebKit its id, and a young process may not have.
std::vector<pid_t> due_to_end(const std::vector<MeasuredProcess>& measured, std::uint64_t limit,
                              double launch_window_seconds);

// Ends (SIGKILL) each of `pids` that is, at this moment, still a web process below
// `ancestor` and out of its launch window: a pid used again by another process, or a
// process still starting, is left alone. Answers those it ended.
std::vector<pid_t> end_web_processes(pid_t ancestor, const std::vector<pid_t>& pids, double launch_window_seconds);

}  // namespace kesta::platform
