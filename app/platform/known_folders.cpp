/*
 * Works out per-user folders from the environment, falling back to the password database for the
 * home folder and to the temporary folder for the runtime one. Lookups pass an empty optional
 * upwards, so a caller gets either a usable path or nothing. Only runtime_folder creates anything
 * on disk.
 */
#include "app/platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/files/user_cache.h"

namespace kesta::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test too, since its first character is the terminator, so it counts
  // as unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    // pw_dir points into the local buffer, so it is copied into a path before returning.
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> base_folder(const char* variable, const char* below_home) {
  if (auto base = absolute_env(variable)) return base;
  if (auto home = home_folder()) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<ProjectFolders> project_folders(std::string_view organisation) {
  std::optional<fs::path> data_base = base_folder("XDG_DATA_HOME", ".local/share");
  // The user's cache as the program found it: the program's own XDG_CACHE_HOME is changed
  // at start (user_cache.h).
  std::optional<fs::path> cache_base = user_cache_home();
  if (!cache_base) cache_base = base_folder("XDG_CACHE_HOME", ".cache");
  if (!data_base || !cache_base) return std::nullopt;
  fs::path local = *data_base;
  fs::path cache = *cache_base;
  if (!organisation.empty()) {
    // The organisation must be a relative name: appending an absolute path with /= replaces the
    // base.
    local /= std::string(organisation);
    cache /= std::string(organisation);
  }
  local /= "Kesta";
  cache /= "Kesta";
  return ProjectFolders{local / "data", local, cache};
}

std::optional<fs::path> runtime_folder() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return runtime;
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error) folder = "/tmp";
  folder /= "kesta-" + std::to_string(getuid());
  // An existing folder is accepted here only provisionally; the checks below decide.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Another user could have made the folder first: use it only when it is our own
  // private folder and not a link.
  struct stat info {};
  // lstat looks at a link itself, so a link fails the directory test. Any group or other
  // permission bit rejects the folder: mode 0750 leaves 050 under the mask.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return folder;
}

std::optional<fs::path> executable_folder() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return std::nullopt;
  return program.parent_path();
}

}  // namespace kesta::platform
