// An import killed after its files took their names in books/ and covers/ and before the
// rows naming them commit (a real child process ended by SIGKILL at its first or second
// files row) leaves nothing there once the library opens again; an import that ends
// leaves no mark, so the next opening has nothing to tidy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/calibre/calibre_import.h"
#include "core/store/import_file.h"
#include "core/store/library.h"
#include "tests/support/hand_made_calibre_db.h"
#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

// The number of files rows the child may still insert; at the next it is killed.
int rows_before_kill = 0;

void kill_at_files_row(void*, int operation, const char*, const char* table, sqlite3_int64) {
  if (operation == SQLITE_INSERT && std::strcmp(table, "files") == 0 && rows_before_kill-- == 0)
    ::kill(::getpid(), SIGKILL);
}

// Runs `work` on the library in a child process that is killed as it inserts its
// (skip + 1)-th files row; answers the signal that ended it (0: it exited).
int killed_at_files_row(const fs::path& folder, int skip, const std::function<void(Library&)>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto library = open_library(folder);
    if (!library.ok()) ::_exit(3);
    rows_before_kill = skip;
    ::sqlite3_update_hook(library->conn.handle(), kill_at_files_row, nullptr);
    work(*library);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// The files under books/ and covers/ that no files row and no book's cover names.
std::vector<std::string> unnamed_files(test::TempLibrary& kesta) {
  std::set<std::string> named;
  for (const char* sql : {"SELECT path FROM files", "SELECT cover_path FROM books WHERE cover_path IS NOT NULL"}) {
    db::Statement rows = kesta.library().conn.prepare(sql).value();
    while (rows.step().value()) named.insert(fs::path(rows.get<std::string>(0).value()).filename().string());
  }
  std::vector<std::string> found;
  for (const char* folder : {"books", "covers"}) {
    if (!fs::exists(kesta / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(kesta / folder))
      if (entry.is_regular_file() && !named.contains(entry.path().filename().string()))
        found.push_back(fs::relative(entry.path(), kesta.folder()).string());
  }
  return found;
}

TEST(KilledImport, FilesNamedBeforeTheKilledRowsAreGoneAtTheNextOpening) {
  test::TempFolder sources;
  const fs::path epub = sources / "covered.epub";
  test::write_small_epub(epub, {.title = "Covered", .cover_jpeg = "\xFF\xD8\xFF\xE0 a cover", .body = "covered"});
  // A calibre book of two files: its first file's rows, then the second's (attached).
  const fs::path calibre = sources / "calibre";
  db::Connection calibre_db = test::create_calibre_db(calibre / "metadata.db");
  test::add_calibre_book(calibre_db, {.id = 1, .title = "Two Files", .path = "A/Two Files (1)"});
  test::write_small_epub(calibre / "A/Two Files (1)/a.epub",
                         {.title = "Two Files", .cover_jpeg = "\xFF\xD8\xFF\xE0 first", .body = "first"});
  test::write_small_epub(calibre / "A/Two Files (1)/b.epub",
                         {.title = "Two Files", .cover_jpeg = "\xFF\xD8\xFF\xE0 second", .body = "second"});
  const auto import = [&](Library& library) { (void)add_book_file(library, epub); };
  const auto import_prepared = [&](Library& library) {
    auto read = read_source_file(library.folder, epub);
    if (!read.ok()) return;
    PreparedBook book = prepare_book(library.folder, read.value());
    (void)add_source_file(library, std::move(read).value(), std::move(book));
  };
  const auto import_calibre = [&](Library& library) {
    (void)calibre::import_calibre_library(library, calibre.string(), {});
  };
  const struct {
    const char* what;
    std::function<void(Library&)> work;
    int skip;
  } rows[] = {
      {"an import", import, 0},
      {"an import read and prepared first, as the page's are", import_prepared, 0},
      {"a calibre book's first file", import_calibre, 0},
      {"a calibre book's second file, attached to its first", import_calibre, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempLibrary kesta;
    ASSERT_EQ(killed_at_files_row(kesta.folder(), row.skip, row.work), SIGKILL);
    kesta.reopen();
    EXPECT_EQ(unnamed_files(kesta), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(kesta / kUnfinishedRestoreMark));

    // The same work run to its end leaves every file named, and no mark behind.
    row.work(kesta.library());
    EXPECT_EQ(test::count(kesta.library(), "SELECT COUNT(*) FROM books"), 1);
    EXPECT_EQ(unnamed_files(kesta), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(kesta / kUnfinishedRestoreMark)) << "the next opening would scan the whole library";
  }
}

}  // namespace
}  // namespace kesta
