// Library: the store handle of one open library, the connection to its kesta.db and
// its folder. One per process, opened at start-up and kept until the process ends, and
// beside it one read-only Library of the same folder for reads (open_library_reader).
// Not thread-safe: every use goes through its Library lock, so one thread at a time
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

// The mark a restore keeps in the library folder while it places files
// (core/store/unfinished_restore.h).
inline constexpr const char* kUnfinishedRestoreMark = ".restore-unfinished";

// What the library keeps in its folder under these names: the database and SQLite's
// files beside it, the folders of book files, covers, scaled covers, downloads and
// plug-in data, the Kindle settings, the copy made before a first sync and the mark of
// a restore under way.
inline constexpr const char* kLibraryOwnEntries[] = {
    "kesta.db",    "kesta.db-wal", "kesta.db-shm",         "kesta.db-journal",
    "books",       "covers",       kThumbnailFolderName,   "downloads",
    "plugin-data", "kindle.json",  "kesta-before-sync.db", kUnfinishedRestoreMark};

// Each of the library's own entries that exists must be a real file or folder in the
// library folder, not a symbolic link: everything the program writes there (a new
// database at a dangling link's target, covers and book files into another folder, or
// removing its temporary files) would otherwise happen wherever the link leads, and the
// page's covers folder would widen to the link's target. The library folder itself may
// be a link. Invalid "{path} is a symbolic link. Kesta keeps its library's own files and
// folders inside the library folder: put the real file or folder there in place of the
// link." for the first link found.
CoreResult<void> check_library_entries(const std::filesystem::path& folder);

// Opens (creating when missing) folder/kesta.db, once check_library_entries passed. A
// kesta.db that is no regular file is not_regular_file ("{path} is not a regular file");
// one that cannot be opened is Invalid "{path} cannot be opened: {the system's reason}". Then:
// connection settings, the schema, its migrations, the one-time cut of metadata stored
// before its limits (stored_metadata_cut.h) and the conversion of old stored paths. The first failing step ends the opening with its error; what earlier steps
// wrote stays. Once open, the temporary files an interrupted write left in books/,
// covers/ and thumbnails/ are removed, every file in downloads/ (a transfer that was cut
// off), and the files a killed restore placed for books it did not commit.
CoreResult<Library> open_library(const std::filesystem::path& folder);

// Opens a database file as a library without a folder: same settings, schema,
// migrations and cut, no path conversion.
CoreResult<Library> open_library_without_folder(const std::filesystem::path& database);

// A second, read-only connection to the library of `folder`, once open_library opened it
// (the schema is in place and the database is in WAL mode): reads through it never wait
// for the writer's transactions and see every transaction committed before they begin.
// Nothing written through it; it has its own lock.
CoreResult<Library> open_library_reader(const std::filesystem::path& folder);

}  // namespace kesta
