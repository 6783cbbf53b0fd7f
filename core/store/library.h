// Library: the store handle of one open library, the connection to its kesta.db and
// its folder. One per process, opened at start-up and kept until the process ends.
// Not thread-safe: every use goes through the Library lock, so one thread at a time
// uses the connection (it is opened without SQLite's own mutex).
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/store/stored_paths.h"

namespace kesta {

struct Library {
  db::Connection conn;
  // The library folder; absent for a library without managed storage, which keeps
  // the paths it is given and writes no book files or covers of its own.
  OptionalFolder folder;
};

// The folder of a library, beside covers/, where the covers scaled down for the
// shelf's cards are kept (core/files/thumbnail_cache.h). Every file there can be made
// again from the covers.
inline constexpr const char* kThumbnailFolderName = "thumbnails";

// Opens (creating when missing) folder/kesta.db: connection settings, the schema,
// its migrations and the conversion of old stored paths. The first failing step ends
// the opening with its error; what earlier steps wrote stays. Once open, the temporary
// files an interrupted write left in books/, covers/ and thumbnails/ are removed, and so
// are the files a killed restore placed for books it did not commit.
CoreResult<Library> open_library(const std::filesystem::path& folder);

// Opens a database file as a library without a folder: same settings, schema and
// migrations, no path conversion.
CoreResult<Library> open_library_without_folder(const std::filesystem::path& database);

}  // namespace kesta
