/*
 * Picks the folder for a dialog by trying candidates in order on the file system, and derives the
 * folder to remember from an answer.
 */
#include "app/platform/dialog_folder.h"

#include <system_error>

namespace kesta::platform {

namespace fs = std::filesystem;

namespace {
bool is_folder(const fs::path& path) {
  // The error code overload makes an unreadable path answer false instead of throwing.
  std::error_code ec;
  return path.is_absolute() && fs::is_directory(path, ec);
}
}  // namespace

fs::path dialog_start_folder(std::string_view asked, const std::optional<fs::path>& last, const fs::path& home) {
  const fs::path path(asked);
  if (!asked.empty()) {
    if (is_folder(path)) return path;
    if (path.has_parent_path() && is_folder(path.parent_path())) return path.parent_path();
  }
  if (last && is_folder(*last)) return *last;
  return home;
}

fs::path answered_folder(const fs::path& chosen, bool chose_folder) {
  return chose_folder ? chosen : chosen.parent_path();
}

}  // namespace kesta::platform
