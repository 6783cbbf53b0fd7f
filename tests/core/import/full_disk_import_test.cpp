// A book the library holds already is known on a disk too full for its copy: importing
// it again answers the book (not created), attaching its file to its own book refreshes
// it and to another book names the holder; only new content answers the disk's error.
// The library lies on a real small file system (a tmpfs of a few MB, mounted in a
// private mount namespace of a child process), full or nearly full, or its copy is cut
// short by a file size limit.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/calibre/attach_book_file.h"
#include "core/files/place_errors.h"
#include "core/store/import_file.h"
#include "core/store/library.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/small_disk.h"
#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"
#include "tests/support/stored_books.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

TEST(FullDiskImport, AKnownBookIsAnsweredAndOnlyNewContentMeetsTheDiskError) {
  test::TempFolder sources;
  test::TempFolder disk;
  const fs::path known = sources / "known.epub";
  const fs::path other = sources / "other.epub";
  const fs::path fresh = sources / "fresh.epub";
  test::write_small_epub(known, {.title = "Known",
                                 .authors = {"A. Writer"},
                                 .cover_jpeg = "\xFF\xD8\xFF\xE0 cover",
                                 .body = test::incompressible_letters(256 << 10, 1)});
  test::write_small_epub(
      other, {.title = "Other", .authors = {"B. Writer"}, .body = test::incompressible_letters(64 << 10, 2)});
  test::write_small_epub(fresh, {.title = "Fresh", .body = test::incompressible_letters(256 << 10, 3)});
  const std::uint64_t book_size = fs::file_size(known);

  const struct {
    const char* what;
    std::function<std::optional<test::FileSizeLimit>(const fs::path& filler)> narrow;
  } disks[] = {
      {"a full disk",
       [](const fs::path& filler) {
         test::fill_disk(filler, 0);
         return std::nullopt;
       }},
      {"a disk with room for half a book",
       [&](const fs::path& filler) {
         test::fill_disk(filler, book_size / 2);
         return std::nullopt;
       }},
      {"a copy cut short by a file size limit",
       [](const fs::path&) { return std::optional<test::FileSizeLimit>(std::in_place, 64 << 10); }},
  };
  for (const auto& row : disks) {
    SCOPED_TRACE(row.what);
    const int status = test::on_small_disk(disk.path(), "4m", [&] {
      fs::create_directories(disk / "library");
      auto opened = open_library(disk / "library");
      ASSERT_TRUE(opened.ok()) << opened.error().display();
      Library& library = *opened;
      auto first = add_book_file(library, known);
      auto second = add_book_file(library, other);
      ASSERT_TRUE(first.ok() && second.ok());
      const std::int64_t known_id = first->book.id;
      const std::int64_t other_id = second->book.id;

      std::optional<test::FileSizeLimit> limit = row.narrow(disk / "filler");
      auto again = add_book_file(library, known);
      ASSERT_TRUE(again.ok()) << again.error().display();
      EXPECT_FALSE(again->added);
      EXPECT_EQ(again->book.id, known_id);
      auto attached = calibre::attach_book_file(library, known_id, known);
      ASSERT_TRUE(attached.ok()) << attached.error().display();
      EXPECT_EQ(attached->book.files.size(), 1u);
      auto elsewhere = calibre::attach_book_file(library, other_id, known);
      ASSERT_FALSE(elsewhere.ok());
      EXPECT_EQ(elsewhere.error().display(),
                known.string() + " is already in the library as book " + std::to_string(known_id));

      auto refused = add_book_file(library, fresh);
      ASSERT_FALSE(refused.ok());
      const std::string answer = refused.error().display();
      EXPECT_TRUE(answer == "io error: No space left on device (os error 28)" ||
                  answer == "io error: File too large (os error 27)")
          << answer;
      // What the import command answers: a full disk is told as the library's place, any
      // other failure as it is.
      const std::string told = told_for_library(refused.error(), disk / "library", "import").display();
      if (answer.ends_with("(os error 28)"))
        EXPECT_EQ(told, "There is not enough space left in " + (disk / "library").string() +
                            ". Free some space there or choose another folder.");
      else
        EXPECT_EQ(told, answer);
      limit.reset();
      EXPECT_EQ(test::count(library, "SELECT COUNT(*) FROM books"), 2);
      for (const auto& entry : fs::recursive_directory_iterator(disk / "library/books"))
        EXPECT_TRUE(entry.is_directory() || entry.path().filename().string().size() > 64) << entry.path();
    });
    if (status == test::kNoPrivateDisk) GTEST_SKIP() << "no private tmpfs can be mounted here";
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace kesta
