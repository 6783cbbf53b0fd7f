// The user's cache folder as the program found it at start: $XDG_CACHE_HOME when it is
// absolute, else ~/.cache. The program points its own XDG_CACHE_HOME at a folder of its
// own before the toolkit starts (so that the web processes, which WebKit shows the
// toolkit's caches, see none of another application's files); what the program keeps in
// the user's cache itself (work folders, the web view's cache) and what its own tools
// inherit still go by the user's folder, read here. Any thread once remembered.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesta {

// The remembered folder, or (before remember_user_cache_home, as in tests) the one the
// environment names now. Nothing when neither variable is absolute.
std::optional<std::filesystem::path> user_cache_home();

// Reads the environment once and keeps the answer for the rest of the run. Called at
// start while the program has one thread, before its environment is changed.
void remember_user_cache_home();

// The program's environment ("NAME=value" items) as the tools it starts get it (calibre
// through the plug-in host, xdg-open, tar, the installer, the program itself after an
// update): XDG_CACHE_HOME names the user's folder again, so that they keep their caches
// where they always do. Unchanged before remember_user_cache_home.
std::vector<std::string> environment_for_tools();

}  // namespace kesta
