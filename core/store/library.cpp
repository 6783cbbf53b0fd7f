#include "core/store/library.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/files/regular_file.h"
#include "core/files/replace_file.h"
#include "core/store/schema.h"
#include "core/store/stored_metadata_cut.h"
#include "core/store/unfinished_restore.h"
#include "core/text/path_text.h"

namespace kesta {

namespace {

// SQLite tells a FIFO, a socket, a folder or a file it may not read at the database's
// name only as "disk I/O error" (or waits on it): the file is opened here first, through
// the regular-file rule, so that the sentence names it and says why. A missing file is
// SQLite's to create.
CoreResult<void> check_database_file(const std::filesystem::path& database) {
  struct stat info {};
  if (::stat(database.c_str(), &info) == 0) {
    // A device is never opened, not even to be refused.
    if (!S_ISREG(info.st_mode)) return fail(not_regular_file(database));
  } else if (errno == ENOENT) {
    return {};
  }
  CoreResult<RegularFile> opened = open_regular_file(database);
  if (opened.ok()) return {};
  if (opened.error().kind != CoreError::Kind::Io) return fail(std::move(opened).error());
  return fail(CoreError::invalid(path_text(database) + " cannot be opened: " + opened.error().text));
}

CoreResult<Library> open_at(const std::filesystem::path& database, OptionalFolder folder) {
  TRY(check_database_file(database));
  db::Connection conn = TRY(db::Connection::open(database.string(), db::Connection::kDefaultOpenFlags));
  // Another process holding the file (a backup tool, a second copy starting) gets a
  // few seconds before a statement gives up.
  TRY(conn.set_busy_timeout(5000));
  TRY(conn.pragma_update("journal_mode", "WAL"));
  // Foreign keys are a setting of the connection, so they are set at every opening;
  // removing a book relies on its file and member rows going with it.
  TRY(conn.pragma_update("foreign_keys", "ON"));
  TRY(create_schema(conn));
  TRY(migrate_schema(conn));
  TRY(cut_stored_metadata_once(conn));
  if (folder) TRY(migrate_stored_paths(conn, *folder));
  return Library{std::move(conn), std::move(folder)};
}

}  // namespace

CoreResult<void> check_library_entries(const std::filesystem::path& folder) {
  for (const char* name : kLibraryOwnEntries) {
    std::filesystem::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return fail(io_error_from_errno(errno));
    }
    if (S_ISLNK(info.st_mode))
      return fail(CoreError::invalid(path.string() +
                                     " is a symbolic link. Kesta keeps its library's own files and folders inside "
                                     "the library folder: put the real file or folder there in place of the link."));
  }
  return {};
}

CoreResult<Library> open_library(const std::filesystem::path& folder) {
  TRY(check_library_entries(folder));
  Library library = TRY(open_at(folder / "kesta.db", folder));
  // Files are written into books/ and covers/ only by this process, through this the
  // only Library of the folder (an import stages its copy and cover there just before it
  // takes the Library), and no command runs before it is open: every temporary file
  // left there is from an earlier run that was killed.
  remove_leftover_temp_files(folder / "books");
  remove_leftover_temp_files(folder / "covers");
  remove_leftover_temp_files(folder / kThumbnailFolderName);
  // A download lives in downloads/ only while its transfer runs, and none runs before
  // the library is open: whatever is there was cut off by a kill.
  remove_loose_files(folder / "downloads");
  remove_files_of_unfinished_restore(library);
  return library;
}

CoreResult<Library> open_library_without_folder(const std::filesystem::path& database) {
  return open_at(database, std::nullopt);
}

CoreResult<Library> open_library_reader(const std::filesystem::path& folder) {
  db::Connection conn = TRY(db::Connection::open((folder / "kesta.db").string(),
                                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  // A reader waits only while the file is recovered or the log is reset.
  TRY(conn.set_busy_timeout(5000));
  return Library{std::move(conn), folder};
}

}  // namespace kesta
