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

// How much the web view's script engine (JavaScriptCore) lets a page allocate between two
// of its collections. By its own rule that amount grows with the page's heap: about as
// much again as the heap holds (its "eden" budget follows the heap size after a full
// collection, twice the heap below a quarter of the machine's memory). With 100,000 books
// the page holds some 160 MB, so 150 MB of short-lived garbage (each loaded piece of the
// list, a backup's progress, each search) could pile up before a collection: the web
// process grew by about 140 MB during a backup and passed 600 MB as the list loaded.
// The program fixes the budget at 32 MB, the engine's own floor for a page, whatever the
// heap holds: the engine's option of that name is, despite the name, the number of bytes
// allocated that start the next collection (not a bound on the heap, which still grows
// as its records need). Unless the user's environment set the option already.
inline constexpr const char* kScriptBudgetVariable = "JSC_gcMaxHeapSize";
inline constexpr const char* kScriptBudgetBytes = "33554432";

// Sets the variable so for the web view's processes, which inherit it. Call as
// fix_heap_threshold_of_child_processes.
void bound_script_garbage_of_child_processes();

}  // namespace kesta::platform
