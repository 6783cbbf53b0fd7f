// A private working folder for a book on its way to a Kindle: made with mode 0700 under
// the system's temporary folder (shared by every user on Linux, hence a fresh random
// name from mkdtemp rather than a fixed one), removed with its content when the object
// goes, whatever happened meanwhile. Any thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace kesta::app {

class WorkingFolder {
 public:
  // A new folder; a failure is the system's description of the error alone.
  static Result<WorkingFolder, std::string> create();

  WorkingFolder(WorkingFolder&& other) noexcept;
  WorkingFolder& operator=(WorkingFolder&&) = delete;
  ~WorkingFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace kesta::app
