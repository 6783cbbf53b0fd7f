// Per-user folders on Linux, by the XDG base-directory rules: the stand-ins for the
// roaming and local application-data folders, the runtime folder of the single-instance
// guard, and the program's own folder. Reads the environment; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kesta::platform {

struct ProjectFolders {
  // $XDG_DATA_HOME (else ~/.local/share), then the organisation when not empty, then
  // "Kesta", then "data".
  std::filesystem::path data;
  // The same base, then the organisation, then "Kesta": the web view's storage lives here.
  std::filesystem::path local;
  // The user's cache folder as the program found it at start ($XDG_CACHE_HOME, else
  // ~/.cache: core/files/user_cache.h), then the organisation, then "Kesta".
  std::filesystem::path cache;
};

// Nothing when neither XDG_DATA_HOME nor the user's home folder can be found.
std::optional<ProjectFolders> project_folders(std::string_view organisation);

// $XDG_RUNTIME_DIR when it names an absolute folder, else a private folder below the
// system's temporary folder (created with mode 0700 and checked to be the user's own).
std::optional<std::filesystem::path> runtime_folder();

// The folder that holds the running program (from /proc/self/exe).
std::optional<std::filesystem::path> executable_folder();

}  // namespace kesta::platform
