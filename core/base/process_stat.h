// The fields of a process's /proc/<pid>/stat that the program reads: its name, state,
// parent, kernel flags and when it started. The one reader of that format: the command's
// name in parentheses may hold blanks and parentheses of its own, so every field is
// counted from the LAST ")" of the text. Any thread; the parse and the read allocate
// nothing and call only open, read and close, so a process just forked from a program of
// many threads may use them before it executes anything.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kesta {

struct ProcessStat {
  pid_t pid = 0;
  std::string_view name;  // the command's name, a view into the text that was parsed
  char state = 0;         // 'R', 'S', 'D', 'Z' (ended, not reaped), 'X' (gone) ...
  pid_t parent = 0;
  unsigned long flags = 0;         // the kernel's PF_* bits
  unsigned long long started = 0;  // clock ticks after boot

  // An ended process not yet reaped, or one the kernel is taking down.
  bool ending() const;
};

// The fields of one /proc/<pid>/stat text; nullopt when it is not one (cut before the
// start time, a field that is not a number).
std::optional<ProcessStat> parse_process_stat(std::string_view text);

// The same read from the living process into `buffer` (512 bytes hold any stat text up
// to its start time); nullopt when the process is gone or the text did not fit.
std::optional<ProcessStat> read_process_stat(pid_t pid, std::span<char> buffer);

// How long ago `stat`'s process started, in seconds of the boot clock the kernel counts
// start times in; nullopt when that clock cannot be read.
std::optional<double> seconds_since_start(const ProcessStat& stat);

// The age of the living process `pid`; nullopt when it is gone.
std::optional<double> process_age(pid_t pid);

}  // namespace kesta
