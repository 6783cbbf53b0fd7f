// A private working folder for one operation's temporary files: made with a random name
// and mode 0700 under $XDG_CACHE_HOME/Kesta (else ~/.cache/Kesta; the variable as the
// program found it at start, user_cache.h) or, when that cannot be
// made, the system's temporary folder, and removed with everything in it when the object
// ends, whatever happened meanwhile. The folder is on disk, not in the memory-backed
// runtime folder: it holds whole copies of books, which may be large. Never a fixed name
// in a folder other users share. One thread.
//
// While the object lives it holds an advisory lock on its folder, so that a later run can
// tell the folder of a process that was killed (the system drops its lock) from one in
// use: creating a folder first removes the unlocked folders of the same prefix.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/base/core_error.h"

namespace kesta {

class WorkFolder {
 public:
  // "{prefix}XXXXXX" in the base folder. Error: Io with the system's message.
  static CoreResult<WorkFolder> create(std::string_view prefix);
  // The same in a given base folder (tests).
  static CoreResult<WorkFolder> create_in(const std::filesystem::path& base, std::string_view prefix);

  WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {
    other.path_.clear();
  }
  WorkFolder& operator=(WorkFolder&& other) noexcept {
    std::swap(path_, other.path_);
    std::swap(lock_, other.lock_);
    return *this;
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  WorkFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
  std::filesystem::path path_;
  int lock_ = -1;  // the folder opened and locked, for as long as it is in use
};

// The folder under which working folders are made.
std::filesystem::path work_folder_base();

// Removes the working folders of `prefix` ("{prefix}" and six letters or digits) in the
// base folder that no live process holds: folders left by a run that was killed. Links
// and anything else of that name stay; a folder that cannot be read is passed over.
void remove_abandoned_work_folders(const std::filesystem::path& base, std::string_view prefix);

}  // namespace kesta
