// A small real library for the backup tests: EPUBs imported through the store (real
// files, real SHA-256 names, covers taken from the books), with ratings, statuses,
// positions, series, collections and series marks; and helpers that back it up, restore
// it and compare two libraries the way the book list shows them. For tests; one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/backup/restore_backup.h"
#include "core/backup/write_backup.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"

namespace kesta::test {

struct LibraryBook {
  std::string title;
  std::vector<std::string> authors;
  bool cover = false;
  std::size_t padding = 0;  // bytes of text that make the file larger
};

// Imports the books, in order; answers their ids.
std::vector<std::int64_t> fill_library(TempLibrary& library, const std::vector<LibraryBook>& books);

// Stars, statuses, ratings, a position, a series, two collections and two series marks
// on the books of fill_library (at least three of them).
void mark_library(TempLibrary& library, const std::vector<std::int64_t>& ids);

// collect_backup + write_backup_archive with the default Kindle settings; the progress
// events are appended to `events` as "done/total".
CoreResult<BackupReport> back_up(Library& library, const std::filesystem::path& dest,
                                 std::vector<std::string>* events = nullptr, const BackupWriteOptions& options = {});

CoreResult<RestoreReport> restore(Library& library, const std::filesystem::path& path,
                                  std::vector<std::string>* events = nullptr, const RestoreOptions& options = {});

// The library as the page's book list would show it, ids and stored paths aside: each
// book's uuid, details, marks and its files' and cover's bytes; then the collections
// with their members' uuids and the series marks. One JSON text, for EXPECT_EQ.
std::string library_view(Library& library);

// The exit status of a shell command (its output dropped).
int run_command(const std::string& command);

// The checks of tools nobody here wrote: Info-ZIP's `unzip -t` and Python's
// zipfile.testzip(); empty when both accept the archive, else what failed.
std::string foreign_tools_check(const std::filesystem::path& archive);

}  // namespace kesta::test
