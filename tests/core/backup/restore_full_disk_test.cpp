// A restore into a library on a real small file system (a tmpfs of a few MB, mounted in a
// private mount namespace of a child process) that fills part way: it stops with the
// disk's sentence after saying how many of the backup's books came in, and those books
// stay in the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/backup/restore_backup.h"
#include "core/store/import_file.h"
#include "core/store/library.h"
#include "tests/support/backup_library.h"
#include "tests/support/small_disk.h"
#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"
#include "tests/support/stored_books.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

constexpr int kBooks = 20;

TEST(RestoreFullDisk, ARestoreStoppedPartWaySaysHowManyBooksCameIn) {
  test::TempFolder sources;
  test::TempLibrary source;
  for (int i = 0; i < kBooks; ++i) {
    const fs::path path = sources / ("book" + std::to_string(i) + ".epub");
    test::write_small_epub(path, {.title = "Book " + std::to_string(i),
                                  .authors = {"A. Writer"},
                                  .body = test::incompressible_letters(160 << 10, static_cast<unsigned>(i) + 1)});
    ASSERT_TRUE(add_book_file(source.library(), path).ok());
  }
  test::TempFolder out;
  ASSERT_TRUE(test::back_up(source.library(), out / "b.zip").ok());

  test::TempFolder disk;
  const int status = test::on_small_disk(disk.path(), "2m", [&] {
    fs::create_directories(disk / "library");
    auto opened = open_library(disk / "library");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    Library& library = *opened;
    auto stopped = test::restore(library, out / "b.zip");
    ASSERT_FALSE(stopped.ok());
    const std::int64_t came_in = test::count(library, "SELECT COUNT(*) FROM books");
    EXPECT_GT(came_in, 0);
    EXPECT_LT(came_in, kBooks);
    EXPECT_EQ(stopped.error().display(),
              "The restore stopped after " + std::to_string(came_in) + " of " + std::to_string(kBooks) +
                  " books had come in. There is not enough space left in " + (disk / "library").string() +
                  ". Free some space there or choose another folder.");
  });
  if (status == test::kNoPrivateDisk) GTEST_SKIP() << "no private tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kesta
