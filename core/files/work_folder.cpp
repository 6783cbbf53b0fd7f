#include "core/files/work_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/files/abandoned_files.h"
#include "core/files/user_cache.h"
#include "core/text/ascii.h"

namespace kesta {

namespace fs = std::filesystem;

namespace {

// mkdtemp's part of the name: six letters or digits.
constexpr std::size_t kUniqueLength = 6;

bool is_work_folder_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kUniqueLength || !name.starts_with(prefix)) return false;
  std::string_view unique = name.substr(prefix.size());
  return std::all_of(unique.begin(), unique.end(), is_ascii_alnum);
}

// A folder of our own (made when missing) that is not a link.
bool usable_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

fs::path cache_base() {
  std::optional<fs::path> cache = user_cache_home();
  return cache ? *cache / "Kesta" : fs::path();
}

int open_folder(const fs::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

fs::path work_folder_base() {
  if (fs::path cache = cache_base(); !cache.empty() && usable_folder(cache)) return cache;
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : folder;
}

void remove_abandoned_work_folders(const fs::path& base, std::string_view prefix) {
  std::error_code error;
  for (fs::directory_iterator it(base, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (!is_work_folder_name(path.filename().native(), prefix)) continue;
    int fd = open_folder(path);  // a link is refused here
    if (fd < 0) continue;
    struct stat info {};
    // Only a folder of ours whose lock is free: its process has ended.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        names_open_file(fd, path)) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    ::close(fd);
  }
}

CoreResult<WorkFolder> WorkFolder::create(std::string_view prefix) { return create_in(work_folder_base(), prefix); }

CoreResult<WorkFolder> WorkFolder::create_in(const fs::path& base, std::string_view prefix) {
  remove_abandoned_work_folders(base, prefix);
  for (;;) {
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(io_error_from_errno(errno));
    int fd = open_folder(pattern);
    if (fd < 0) {
      int error = errno;
      std::error_code ignored;
      fs::remove_all(pattern, ignored);
      return fail(io_error_from_errno(error));
    }
    // Between mkdtemp and the lock another run's tidying may have taken the new folder
    // for an abandoned one: a folder gone meanwhile is made again.
    if (hold_new_file(fd, pattern).ok()) return WorkFolder(fs::path(pattern), fd);
    ::close(fd);
  }
}

WorkFolder::~WorkFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace kesta
