// How the web view's processes keep freed memory. glibc's malloc serves a large block
// from a mapping of its own and gives it back when freed, but each such free raises the
// size from which it does so (up to 32 MiB) and how much free memory it keeps at the top
// of an arena before trimming (twice that). The web process frees many large blocks
// on its many threads, each thread with an arena of its own, so it comes to hold tens of
// megabytes nobody uses: with 100,000 books shown and idle, about 15 MB more than with
// a fixed threshold. The program fixes the threshold for the processes it starts, unless
// the user's environment chose already.
#pragma once

#include <optional>
#include <string>

namespace kesta::platform {

// The environment variable glibc reads its settings from at a process's start.
inline constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";

// The variable's value with the fixed threshold added: the user's settings, if any,
// followed by ours; nullopt when the user's settings already set either threshold.
std::optional<std::string> tunables_with_fixed_threshold(const char* user_settings);

// Sets the variable so. Call before any other thread starts and before the web view's
// processes do (they inherit the environment): the environment is not safe to change later.
// The program's own process keeps the settings it started with.
void fix_heap_threshold_of_child_processes();

}  // namespace kesta::platform
