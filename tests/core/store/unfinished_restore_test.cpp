// After a restore that was killed, the library's next opening removes the book files and
// covers the restore placed for books it never committed, and nothing any row, removed
// book or other program holds; without the restore's mark nothing is removed at all.
#include "core/store/unfinished_restore.h"

#include <gtest/gtest.h>

#include <string>

#include "core/store/book_edits.h"
#include "core/store/removal.h"
#include "tests/support/temp_library.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

std::string digest(char digit) { return std::string(64, digit); }

TEST(UnfinishedRestore, TheNextOpeningRemovesOnlyWhatNoRowHolds) {
  TempLibrary library;
  TempFolder outside;
  Library& lib = library.library();
  // A live book with its file and cover, and a removed book whose file and cover stay on
  // disk for a later restore of it.
  std::int64_t live = insert_book(lib, TestBook{.metadata = titled("Live")});
  add_stored_file(library, live, "live bytes");
  ASSERT_TRUE(store_cover(lib, live, "\xFF\xD8\xFF\xE0live cover", "jpg").ok());
  std::int64_t removed = insert_book(lib, TestBook{.metadata = titled("Removed")});
  add_stored_file(library, removed, "removed bytes");
  ASSERT_TRUE(store_cover(lib, removed, "\xFF\xD8\xFF\xE0removed cover", "jpg").ok());
  ASSERT_TRUE(remove_book(lib.conn, removed).ok());

  // What a killed restore left: a book file and a cover of a book never committed.
  const std::string orphan_book = "books/aa/" + digest('a') + ".epub";
  const std::string orphan_cover = "covers/0b0b0b0b-0000-4000-8000-000000000000-0123456789ab.jpg";
  // What stays: a link of a book file's name, names of other shapes, a folder.
  write_file(outside / "target", "not ours");
  fs::create_directories(library / "books/bb");
  fs::create_symlink(outside / "target", library / ("books/bb/" + digest('b') + ".epub"));
  const std::string kept[] = {
      "books/notes.txt",
      "books/cc/readme.txt",
      "books/00/" + digest('d') + ".epub",  // not in the folder of its first two digits
      "books/ee/" + std::string(63, 'e') + ".epub",
      "covers/my-picture.jpg",
      "covers/0b0b0b0b-0000-4000-8000-000000000000-0123456789AB.jpg",
  };
  for (const std::string& name : {orphan_book, orphan_cover}) write_file(library / name, "left");
  for (const std::string& name : kept) write_file(library / name, "someone else's");
  fs::create_directories(library / ("books/ff/" + digest('f') + ".epub"));
  auto on_disk = [&] {
    std::vector<std::string> found;
    for (const char* folder : {"books", "covers"}) {
      for (const auto& entry : fs::recursive_directory_iterator(library / folder)) {
        found.push_back(fs::relative(entry.path(), library.folder()).string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = on_disk();

  // Without the mark of an unfinished restore the opening removes nothing.
  library.reopen();
  EXPECT_EQ(on_disk(), before);

  ASSERT_TRUE(mark_restore_started(library.folder()).ok());
  library.reopen();
  std::vector<std::string> expected;
  for (const std::string& name : before)
    if (name != orphan_book && name != orphan_cover) expected.push_back(name);
  EXPECT_EQ(on_disk(), expected);
  EXPECT_EQ(read_file(outside / "target"), "not ours");
  EXPECT_FALSE(fs::exists(library / kUnfinishedRestoreMark)) << "the tidying is done once";
  EXPECT_EQ(count(library.library(), "SELECT COUNT(*) FROM files"), 1);
}

}  // namespace
}  // namespace kesta::test
