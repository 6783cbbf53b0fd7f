/*
 * Ties a folder on disk to one owning object: create() makes it, a move hands over the duty to
 * delete it, and an empty path marks an object with nothing to delete.
 */
#include "app/kindle_mail/working_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "core/base/core_error.h"

namespace kesta::app {

namespace fs = std::filesystem;

Result<WorkingFolder, std::string> WorkingFolder::create() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  // mkdtemp replaces the six X's in place, so this string holds the real name afterwards.
  std::string pattern = (base / "kesta-send-to-kindle-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return WorkingFolder(fs::path(pattern));
}

// A moved-from path has an unspecified value; without the clear, the source's destructor could
// delete the folder now owned here.
WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkingFolder::~WorkingFolder() {
  if (path_.empty()) return;
  std::error_code ignored;  // a folder that cannot be removed changes no answer
  fs::remove_all(path_, ignored);
}

}  // namespace kesta::app
