// How much memory a process of the program's own holds, read from /proc: the host ends
// the reader's web process when it passes its bound, whatever made it grow.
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

}  // namespace kesta::platform
