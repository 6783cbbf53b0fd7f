// A private working folder for one operation's temporary files: made with a random name
// and mode 0700 under $XDG_RUNTIME_DIR (when it names an existing folder) or the system's
// temporary folder, and removed with everything in it when the object ends, whatever
// happened meanwhile. Never a fixed name in a folder other users share. One thread.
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

  WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkFolder& operator=(WorkFolder&& other) noexcept {
    std::swap(path_, other.path_);
    return *this;
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace kesta
