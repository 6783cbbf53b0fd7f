// Collecting a backup: the whole library read in one pass into the finished manifest,
// every archive entry name chosen, with the files on disk each entry is copied from and
// the problems found so far. Only reads; the caller holds the Library lock, so the
// manifest shows the library at one moment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/manifest.h"
#include "core/store/library.h"

namespace kesta {

// Where the bytes of one book's entries come from, in the order of its SavedBook.
struct BookSources {
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> cover;  // exactly when the SavedBook has a cover
};

struct CollectedBackup {
  Manifest manifest;
  std::vector<BookSources> sources;  // one per manifest book
  std::vector<std::string> problems;
  OptionalFolder folder;  // the library folder, for the writer's checks after the lock
};

// `settings` goes into the manifest unchanged ({"kindle": …}). A database error ends
// the collection; a book without any stored file is kept without files and gets the
// problem line "\"{title}\": its file is not on this computer".
CoreResult<CollectedBackup> collect_backup(Library& library, Json settings);

}  // namespace kesta
