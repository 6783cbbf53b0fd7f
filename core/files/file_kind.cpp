/*
 * Asks stat, which follows links, and folds every failure into false, so callers handle no errors.
 */
#include "core/files/file_kind.h"

#include <sys/stat.h>

namespace kesta {

bool is_regular_file_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool names_regular_file(const std::optional<std::string>& path) { return path && is_regular_file_at(*path); }

}  // namespace kesta
