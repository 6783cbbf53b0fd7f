/*
 * Picks the folder the library lives in and, when only the legacy folder holds a database, carries
 * its content over first. The move copies into a sibling folder and renames it into place as its
 * last step, so the new folder never shows a half-made copy. The legacy folder is only read, which
 * lets it serve as the fallback when the move fails.
 */
#include "app/shell/library_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/platform/known_folders.h"
#include "core/base/core_error.h"

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

// Whether the path's metadata can be read (following links), as "exists" means here.
bool has_metadata(const fs::path& path) {
  // A dangling link or an unreadable path sets the error too, so both count as absent.
  std::error_code error;
  (void)fs::status(path, error);
  return !error;
}

std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

// Stops at the first error and leaves what was copied so far; files already in the target are
// overwritten.
Result<void, std::error_code> copy_folder(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail(error);
  fs::directory_iterator entries(source, error);
  if (error) return fail(error);
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return fail(error);
    const fs::directory_entry& entry = *entries;
    // The link itself is looked at, so a linked folder is not descended into; copy_file then fails
    // on it, while a linked file is copied as its content.
    fs::file_status kind = entry.symlink_status(error);
    if (error) return fail(error);
    fs::path destination = target / entry.path().filename();
    if (fs::is_directory(kind)) {
      TRY(copy_folder(entry.path(), destination));
    } else {
      fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing, error);
      if (error) return fail(error);
    }
  }
  // A failed increment turns the iterator into the end one, so the loop stops and its error is
  // seen only here.
  if (error) return fail(error);
  return {};
}

Result<void, std::error_code> move_legacy_library(const fs::path& legacy, const fs::path& new_folder) {
  fs::path copying = new_folder;
  // Appends to the last name without a separator: "data/kesta" becomes "data/kesta.copying",
  // beside the target.
  copying += ".copying";
  std::error_code error;
  // A copy left by an earlier failed move is replaced, never trusted.
  if (has_metadata(copying)) {
    fs::remove_all(copying, error);
    if (error) return fail(error);
  }
  TRY(copy_folder(legacy, copying));
  // Only an empty folder gives way: a new folder holding anything stays as it is.
  if (has_metadata(new_folder) && rmdir(new_folder.c_str()) != 0) return fail(last_os_error());
  if (rename(copying.c_str(), new_folder.c_str()) != 0) return fail(last_os_error());
  return {};
}

fs::path choose_library_folder() {
  const char* chosen = std::getenv("KESTA_LIBRARY");
  // A non-empty variable wins outright, and no legacy library is moved into it.
  if (chosen != nullptr && chosen[0] != '\0') {
    std::error_code ignored;
    fs::create_directories(chosen, ignored);
    return fs::path(chosen);
  }
  std::optional<platform::ProjectFolders> current = platform::project_folders("");
  fs::path new_folder = current ? current->data : fs::path(".");
  std::optional<platform::ProjectFolders> old = platform::project_folders(kLegacyOrganisation);
  if (old) {
    const fs::path& legacy = old->data;
    std::error_code error;
    // After a successful move the new folder has its own kesta.db, so later starts skip this;
    // after a failed one the condition still holds and the move is tried again.
    if (!has_metadata(new_folder / "kesta.db") && fs::is_regular_file(legacy / "kesta.db", error)) {
      Result<void, std::error_code> moved = move_legacy_library(legacy, new_folder);
      if (!moved) {
        std::fprintf(stderr, "the library stays in %s: %s\n", legacy.c_str(),
                     os_error_text(moved.error().value()).c_str());
        std::fflush(stderr);
        return legacy;
      }
      return new_folder;
    }
  }
  std::error_code ignored;
  fs::create_directories(new_folder, ignored);
  return new_folder;
}

}  // namespace kesta::app
