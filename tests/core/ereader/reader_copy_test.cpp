// Copying books to an e-reader's folder: which file each book sends and why not, names,
// copies already there, a reader that fills up or goes away mid-run, and copies that
// calibre's ebook-meta reads with the library's metadata.
#include "core/ereader/reader_copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "tests/support/folder_names.h"
#include "tests/support/small_epub.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempFolder;
using test::write_file;

class ReaderCopyTest : public ::testing::Test {
 protected:
  struct Stored {
    FileFormat format = FileFormat::epub;
    Protection protection = Protection::none;
    std::string name;  // under the library folder; empty: no file on disk
    std::string bytes = "";
  };

  BookRecord book(std::string title, std::vector<std::string> authors, std::vector<Stored> files) {
    BookRecord record;
    record.id = ++next_id_;
    record.metadata.title = std::move(title);
    record.metadata.authors = std::move(authors);
    for (const Stored& stored : files) {
      FileRecord file;
      file.id = ++next_id_;
      file.format = stored.format;
      file.protection = stored.protection;
      file.path = (library_ / (stored.name.empty() ? "missing-" + std::to_string(file.id) : stored.name)).string();
      if (!stored.name.empty()) write_file(file.path, stored.bytes.empty() ? epub_bytes(record.id) : stored.bytes);
      record.files.push_back(file);
    }
    return record;
  }

  static std::string epub_bytes(std::int64_t n) {
    return test::small_epub_bytes({.title = "Inside " + std::to_string(n), .body = "Text " + std::to_string(n)});
  }

  fs::path books() const { return drive_ / "Books"; }

  TempFolder library_;
  TempFolder drive_;
  std::int64_t next_id_ = 0;
};

TEST_F(ReaderCopyTest, EachBookSendsItsFirstUsableFileUnderAUniqueName) {
  using F = FileFormat;
  using P = Protection;
  const std::vector<BookRecord> shelf = {
      book("Only AZW3", {}, {{F::azw3, P::none, "a.azw3", "azw3"}}),
      book("Locked", {"A"}, {{F::epub, P::drm, "l.epub"}, {F::pdf, P::none, "l.pdf", "%PDF locked"}}),
      book("Gone", {}, {{F::epub, P::none, ""}}),
      book("Gone EPUB", {},
           {{F::epub, P::none, ""}, {F::epub, P::none, "second.epub"}, {F::pdf, P::none, "g.pdf", "%PDF gone"}}),
      book("Unreadable", {}, {{F::epub, P::unknown, "u.epub"}}),
      book("Mobi", {"M"}, {{F::mobi, P::none, "m.bin", "mobi bytes"}}),
      book("Same", {"X"}, {{F::txt, P::none, "s1.txt", "one"}}),
      book("SAME", {"x"}, {{F::txt, P::none, "s2.txt", "two"}}),
      book("No files", {}, {}),
      book("Pdf only DRM", {}, {{F::pdf, P::drm, "p.pdf"}, {F::txt, P::drm, "p.txt"}}),
      book("Comic", {}, {{F::cbr, P::none, "c.cbr", "cbr"}, {F::cbz, P::none, "c.cbz", "cbz"}}),
  };
  std::vector<BookRecord> run = shelf;
  run.push_back(shelf[5]);  // the same book twice is written twice

  auto report = copy_books_to_reader(run, drive_.path());
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->copied, 7u);
  EXPECT_EQ(report->already, 0u);
  EXPECT_EQ(report->warnings, (std::vector<std::string>{
                                  "\"Only AZW3\" has no file that e-readers can open.",
                                  "\"Gone\" is missing its file on disk.",
                                  "\"Unreadable\" has a file that cannot be read.",
                                  "\"No files\" has no file that e-readers can open.",
                                  "\"Pdf only DRM\" is protected by DRM.",
                              }));
  EXPECT_EQ(names_in(books()),
            (std::vector<std::string>{"Comic.cbz", "Gone EPUB.pdf", "Locked - A.pdf", "Mobi - M (2).mobi",
                                      "Mobi - M.mobi", "SAME - x (2).txt", "Same - X.txt"}));
  EXPECT_EQ(read_file(books() / "Locked - A.pdf"), "%PDF locked");
  EXPECT_EQ(read_file(books() / "SAME - x (2).txt"), "two");
}

TEST_F(ReaderCopyTest, SameBytesCountAsAlreadyThereOtherBytesAreReplaced) {
  const BookRecord kept = book("Kept", {}, {{FileFormat::txt, Protection::none, "k.txt", "kept bytes"}});
  const BookRecord changed = book("Changed", {}, {{FileFormat::txt, Protection::none, "c.txt", "new bytes"}});
  write_file(books() / "Kept.txt", "kept bytes");
  write_file(books() / "Changed.txt", "old bytes");
  write_file(books() / "._Changed.txt", "a stale companion");
  fs::last_write_time(books() / "Kept.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));
  const auto kept_time = fs::last_write_time(books() / "Kept.txt");

  auto report = copy_books_to_reader({kept, changed}, drive_.path());
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->copied, 1u);
  EXPECT_EQ(report->already, 1u);
  EXPECT_EQ(read_file(books() / "Changed.txt"), "new bytes");
  EXPECT_EQ(fs::last_write_time(books() / "Kept.txt"), kept_time);
  EXPECT_EQ(names_in(books()), (std::vector<std::string>{"Changed.txt", "Kept.txt"}));

  // Nothing to copy still makes the folder.
  TempFolder empty_drive;
  auto nothing = copy_books_to_reader({}, empty_drive.path());
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing->copied + nothing->already + nothing->warnings.size(), 0u);
  EXPECT_TRUE(fs::is_directory(empty_drive / "Books"));
}

TEST_F(ReaderCopyTest, AFullReaderEndsTheRunWithTheBooksThatFit) {
  std::vector<BookRecord> run;
  for (int i = 1; i <= 5; ++i)
    run.push_back(book("Book " + std::to_string(i), {},
                       {{FileFormat::txt, Protection::none, std::to_string(i) + ".txt",
                         std::string(20000, static_cast<char>('a' + i))}}));
  std::set<fs::path> partials;
  auto report = copy_books_to_reader(run, drive_.path(), [&](const fs::path& partial) {
    partials.insert(partial);
    return partials.size() == 3 ? ENOSPC : 0;
  });
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->copied, 2u);
  EXPECT_EQ(report->warnings, std::vector<std::string>{"\"Book 3\" did not fit. The e-reader is full."});
  EXPECT_EQ(partials.size(), 3u) << "books 4 and 5 are not tried";
  EXPECT_EQ(names_in(books()), (std::vector<std::string>{"Book 1.txt", "Book 2.txt"}));
}

TEST_F(ReaderCopyTest, AReaderPulledOutMidRunIsNoLongerConnected) {
  std::vector<BookRecord> run;
  for (int i = 1; i <= 5; ++i)
    run.push_back(
        book("Book " + std::to_string(i), {},
             {{FileFormat::txt, Protection::none, std::to_string(i) + ".txt", "bytes " + std::to_string(i)}}));
  // The drive's folder goes away while the third file is being written, as a mount point
  // does when the reader is pulled out: the open file still takes bytes, its folder is gone.
  TempFolder elsewhere;
  const fs::path pulled = elsewhere / "pulled";
  std::set<fs::path> partials;
  auto report = copy_books_to_reader(run, drive_.path() / "mount", [&](const fs::path& partial) {
    partials.insert(partial);
    if (partials.size() == 3 && !fs::exists(pulled)) fs::rename(drive_.path() / "mount", pulled);
    return 0;
  });
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().display(), "The e-reader is no longer connected");
  EXPECT_EQ(read_file(pulled / "Books" / "Book 1.txt"), "bytes 1");
  EXPECT_EQ(read_file(pulled / "Books" / "Book 2.txt"), "bytes 2");
  EXPECT_FALSE(fs::exists(pulled / "Books" / "Book 3.txt"));

  // Never there at all: the Books folder cannot be made.
  write_file(drive_ / "file", "a file, not a drive");
  EXPECT_EQ(copy_books_to_reader(run, drive_ / "file" / "x").error().display(), "The e-reader is no longer connected");
}

TEST_F(ReaderCopyTest, AFailureOnOurOwnSideIsAnIoErrorNotAPulledReader) {
  const BookRecord big = book("Big", {}, {{FileFormat::txt, Protection::none, "big.txt", std::string(100000, 'b')}});
  auto report = [&] {
    test::FileSizeLimit limit(50000);
    return copy_books_to_reader({big}, drive_.path());
  }();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().display(), "io error: File too large (os error 27)");
  EXPECT_TRUE(names_in(books()).empty());
}

TEST_F(ReaderCopyTest, CopiedEpubsCarryTheLibraryMetadataForCalibre) {
  BookRecord edited =
      book("Library Title", {"Ada Writer", "Second Author"}, {{FileFormat::epub, Protection::none, "e.epub"}});
  edited.metadata.tags = {"sea", "travel"};
  edited.metadata.series = "Voyages";
  edited.metadata.series_index = 2;
  auto report = copy_books_to_reader({edited}, drive_.path());
  ASSERT_TRUE(report.ok());
  ASSERT_EQ(report->copied, 1u);
  const fs::path copy = books() / "Library Title - Ada Writer.epub";
  test::ToolRun meta = test::run_tool("QT_QPA_PLATFORM=offscreen ebook-meta " + test::quoted(copy));
  ASSERT_EQ(meta.status, 0) << meta.output;
  auto fields = test::ebook_meta_fields(meta.output);
  EXPECT_EQ(fields["Title"], "Library Title");
  EXPECT_EQ(fields["Author(s)"], "Ada Writer & Second Author");
  EXPECT_EQ(fields["Tags"], "sea, travel");
  EXPECT_EQ(fields["Series"], "Voyages #2");
}

}  // namespace
}  // namespace kesta
