// Copying books to an e-reader's folder: which file each book sends and why not, names,
// copies already there, a reader that fills up or goes away mid-run (also in a real child
// process killed while a group of books is on its way), and copies that calibre's
// ebook-meta reads with the library's metadata.
#include "core/ereader/reader_copy.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "core/epub/rewrite_epub.h"
#include "core/zip/zip_reader.h"
#include "tests/support/epub_builder.h"
#include "tests/support/folder_names.h"
#include "tests/support/small_epub.h"
#include "tests/support/bounded_run.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/not_files.h"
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

TEST_F(ReaderCopyTest, ANameThatIsNoRegularFileOnTheReaderIsLeftAndItsBookNotCopied) {
  TempFolder outside;
  fs::create_directories(books());
  std::vector<BookRecord> run;
  std::vector<std::string> warnings;
  const std::vector<test::NotAFile> rows = test::not_files(outside.path());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string title = "Book " + std::to_string(i);
    run.push_back(book(title, {}, {{FileFormat::txt, Protection::none, std::to_string(i) + ".txt", "new " + title}}));
    rows[i].make(books() / (title + ".txt"));
    warnings.push_back("\"" + title + "\" was not copied: " + (books() / (title + ".txt")).string() +
                       " is not a regular file.");
  }
  run.push_back(book("Fine", {}, {{FileFormat::txt, Protection::none, "fine.txt", "fine bytes"}}));

  test::run_bounded("a copy over names that are no files",
                    [&] {
                      auto report = copy_books_to_reader(run, drive_.path());
                      ASSERT_TRUE(report.ok()) << report.error().display();
                      EXPECT_EQ(report->copied, 1u);
                      EXPECT_EQ(report->already, 0u);
                      EXPECT_EQ(report->warnings, warnings);
                    },
                    {.time = std::chrono::seconds(120)});
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_TRUE(rows[i].still_there(books() / ("Book " + std::to_string(i) + ".txt"))) << rows[i].what;
  EXPECT_EQ(read_file(books() / "Fine.txt"), "fine bytes");
  EXPECT_EQ(names_in(books()).size(), rows.size() + 1) << "no partial file is left";
}

TEST_F(ReaderCopyTest, ANameTakenByAFifoWhileTheBookIsWrittenIsLeftAsItIs) {
  const BookRecord late = book("Late", {}, {{FileFormat::txt, Protection::none, "late.txt", "late bytes"}});
  const fs::path name = books() / "Late.txt";
  test::run_bounded("a FIFO put in place mid-copy",
                    [&] {
                      auto report = copy_books_to_reader({late}, drive_.path(), [&](const fs::path&) {
                        if (!fs::exists(fs::symlink_status(name))) EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0);
                        return 0;
                      });
                      ASSERT_TRUE(report.ok()) << report.error().display();
                      EXPECT_EQ(report->copied, 0u);
                      EXPECT_EQ(report->warnings, std::vector<std::string>{"\"Late\" was not copied: " + name.string() +
                                                                           " is not a regular file."});
                    },
                    {.time = std::chrono::seconds(120)});
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name)));
  EXPECT_EQ(names_in(books()), std::vector<std::string>{"Late.txt"});
}

TEST_F(ReaderCopyTest, ABooksFolderThatIsALinkOrAFileIsRefusedAndNothingIsWrittenThrough) {
  const BookRecord one = book("One", {}, {{FileFormat::txt, Protection::none, "one.txt", "one"}});
  TempFolder outside;
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a link to a folder off the drive", [&] { fs::create_directory_symlink(outside.path(), books()); }},
      {"a link to a folder on the drive",
       [&] {
         fs::create_directories(drive_ / "Elsewhere");
         fs::create_directory_symlink(drive_ / "Elsewhere", books());
       }},
      {"a file", [&] { write_file(books(), "not a folder"); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(drive_ / "Elsewhere");
    fs::remove(books());
    c.make();
    auto report = copy_books_to_reader({one}, drive_.path());
    ASSERT_FALSE(report.ok()) << c.what;
    EXPECT_EQ(report.error().display(), books().string() + " is not a folder of the e-reader") << c.what;
    EXPECT_TRUE(fs::is_empty(outside.path())) << c.what;
    if (fs::exists(drive_ / "Elsewhere")) EXPECT_TRUE(fs::is_empty(drive_ / "Elsewhere")) << c.what;
  }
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
  fs::create_directories(drive_.path() / "mount");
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
  // A mount folder that is gone is not made again: the books would go to the disk below it.
  EXPECT_EQ(copy_books_to_reader(run, drive_ / "unmounted").error().display(), "The e-reader is no longer connected");
  EXPECT_FALSE(fs::exists(drive_ / "unmounted"));
}

TEST_F(ReaderCopyTest, TheBooksOfAGroupAreAllWrittenBeforeTheFirstTakesItsName) {
  // Each flush waits for the device; books written one after another's flush cost a wait
  // each, so a group is written first and then flushed and named.
  std::vector<BookRecord> run;
  for (int i = 1; i <= 5; ++i)
    run.push_back(book("Book " + std::to_string(i), {},
                       {{FileFormat::txt, Protection::none, std::to_string(i) + ".txt", std::string(20000, 'a')}}));
  std::vector<std::vector<std::string>> named_when_started;
  std::set<fs::path> partials;
  auto report = copy_books_to_reader(run, drive_.path(), [&](const fs::path& partial) {
    if (partials.insert(partial).second) {
      std::vector<std::string> named;
      for (const std::string& name : names_in(books()))
        if (!name.starts_with(".")) named.push_back(name);
      named_when_started.push_back(named);
    }
    return 0;
  });
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->copied, 5u);
  EXPECT_EQ(named_when_started, std::vector<std::vector<std::string>>(5));
  EXPECT_EQ(names_in(books()),
            (std::vector<std::string>{"Book 1.txt", "Book 2.txt", "Book 3.txt", "Book 4.txt", "Book 5.txt"}));
}

// Letters that do not repeat from book to book, so that a file cut short or holding
// another book's bytes never passes for complete.
std::string book_text(int n, std::size_t size) {
  std::string bytes(size, ' ');
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(n);
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return bytes;
}

// Runs the work in a child process and ends that with SIGKILL, from inside (the work
// kills itself) or from here once `until` holds; answers whether the child was killed.
bool killed_in_child(const std::function<void()>& work, const std::function<bool()>& until = {}) {
  pid_t child = ::fork();
  if (child == 0) {
    work();
    _exit(0);
  }
  if (child < 0) return false;
  if (until) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (!until() && std::chrono::steady_clock::now() < give_up) {
      if (::waitpid(child, &status, WNOHANG) == child) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(ReaderCopyTest, AReaderPulledOutMidGroupKeepsOnlyCompleteBooksUnderTheirNames) {
  // More books than a group holds, each a few pieces long; a copy killed at a point of
  // its run stands for the reader pulled out then: whatever carries a book's name must
  // hold all of that book, and a book named before the pull keeps its name.
  constexpr int kBooks = 40;
  // The copy writes pieces of 128 KiB; a book of three pieces has a middle to be killed in.
  constexpr int kPieces = 2;
  constexpr std::size_t kSize = (kPieces - 1) * 131072 + 100;
  std::vector<BookRecord> run;
  std::vector<std::string> texts;
  for (int i = 1; i <= kBooks; ++i) {
    texts.push_back(book_text(i, kSize));
    run.push_back(book("Book " + std::to_string(i), {},
                       {{FileFormat::txt, Protection::none, std::to_string(i) + ".txt", texts.back()}}));
  }
  struct Point {
    std::string what;
    int piece;                // killed before this piece is written (1 = the first); 0: from outside
    std::size_t named_least;  // books that must carry their names by then
  };
  const std::vector<Point> points = {
      {"while the first book is written", 2, 0},
      {"while the eleventh book is written, ten waiting for their names", 10 * kPieces + 2, 0},
      {"while the first book of the second group is written", 32 * kPieces + 2, 32},
      {"while the last book is written", kBooks * kPieces, 32},
      {"once the first book has its name", 0, 1},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.what);
    TempFolder drive;
    const fs::path folder = drive / "Books";
    auto named = [&] {
      std::vector<std::string> found;
      if (!fs::exists(folder)) return found;
      for (const std::string& name : names_in(folder))
        if (!name.starts_with(".")) found.push_back(name);
      return found;
    };
    int pieces = 0;
    bool killed = killed_in_child(
        [&] {
          (void)copy_books_to_reader(run, drive.path(), [&](const fs::path&) {
            if (++pieces == point.piece) ::kill(::getpid(), SIGKILL);
            return 0;
          });
        },
        point.piece == 0 ? std::function<bool()>([&] { return !named().empty(); }) : std::function<bool()>());
    if (point.piece != 0) {
      EXPECT_TRUE(killed);
    }
    const std::vector<std::string> left = named();
    EXPECT_GE(left.size(), point.named_least);
    for (const std::string& name : left) {
      ASSERT_TRUE(name.starts_with("Book ") && name.ends_with(".txt")) << name;
      const int n = std::stoi(name.substr(5));
      EXPECT_EQ(read_file(folder / name), texts[static_cast<std::size_t>(n - 1)]) << name << " is not complete";
    }
    // The next copy finds what is complete, writes the rest and leaves no partial file.
    auto again = copy_books_to_reader(run, drive.path());
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(again->already, left.size());
    EXPECT_EQ(again->copied + again->already, static_cast<std::uint64_t>(kBooks));
    EXPECT_EQ(names_in(folder).size(), static_cast<std::size_t>(kBooks));
    for (int i = 1; i <= kBooks; ++i)
      EXPECT_EQ(read_file(folder / ("Book " + std::to_string(i) + ".txt")), texts[static_cast<std::size_t>(i - 1)]);
  }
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

// An EPUB whose rewrite fails part-way: an entry larger than the writer's buffer is
// written before a later entry's local header turns out broken.
std::string epub_broken_part_way() {
  std::string noise(300 * 1024, '\0');
  std::uint32_t state = 7;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  test::EpubFixture fixture;
  fixture.file("OEBPS/noise.bin", noise).file("OEBPS/last.xhtml", "<html/>");
  std::string bytes = fixture.bytes();
  bytes[bytes.rfind(std::string("PK\x03\x04", 4)) + 3] = '\x05';
  return bytes;
}

TEST_F(ReaderCopyTest, ACopyFailingPartWayTellsWhatACopyPreparedFirstTells) {
  // A copy is written straight into its partial file on the reader. When it fails part-way
  // the user is told what a copy made in full elsewhere and then written would tell: the
  // export's note where the rewrite fails (the book goes as it is), and for a full reader
  // "did not fit" after the notes the copy had by then, never a note for the failed write.
  write_file(library_ / "cover.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  enum class Full { never, at_first_write, at_256_kib };
  struct Row {
    std::string what;
    BookRecord book;
    Full full;
  };
  BookRecord covered = book("Covered", {},
                            {{FileFormat::epub, Protection::none, "c.epub",
                              test::small_epub_bytes({.cover_jpeg = test::jpeg_bytes("own")})}});
  covered.cover_path = (library_ / "cover.webp").string();
  const std::vector<Row> rows = {
      {"a rewrite failing part-way",
       book("Broken", {}, {{FileFormat::epub, Protection::none, "b.epub", epub_broken_part_way()}}), Full::never},
      {"the reader full at the first write", book("Good", {}, {{FileFormat::epub, Protection::none, "g.epub"}}),
       Full::at_first_write},
      {"a cover note, then the reader full", covered, Full::at_first_write},
      {"a rewrite failing part-way, the reader full at 256 KiB",
       book("Broken", {}, {{FileFormat::epub, Protection::none, "b2.epub", epub_broken_part_way()}}), Full::at_256_kib},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder drive;
    TempFolder elsewhere;
    auto prepared = epub::rewrite_epub(row.book, row.book.files.front(), elsewhere / "copy");
    ASSERT_TRUE(prepared.ok()) << prepared.error().display();
    std::vector<std::string> told;
    if (*prepared) told.push_back(**prepared);
    if (row.full != Full::never)
      told.push_back("\"" + row.book.metadata.title + "\" did not fit. The e-reader is full.");

    auto report = copy_books_to_reader({row.book}, drive.path(), [&](const fs::path& partial) {
      if (row.full == Full::at_first_write) return ENOSPC;
      // The rewrite stops before this size; the plain copy after it goes past.
      if (row.full == Full::at_256_kib && fs::file_size(partial) >= 256 * 1024) return ENOSPC;
      return 0;
    });
    ASSERT_TRUE(report.ok()) << report.error().display();
    EXPECT_EQ(report->warnings, told);
    if (row.full == Full::never) {
      EXPECT_EQ(report->copied, 1u);
      const std::string name = row.book.metadata.title + ".epub";
      EXPECT_EQ(names_in(drive / "Books"), std::vector<std::string>{name});
      EXPECT_EQ(read_file(drive / "Books" / name), read_file(elsewhere / "copy"));
    } else {
      EXPECT_EQ(report->copied, 0u);
      EXPECT_TRUE(names_in(drive / "Books").empty());
    }
  }
}

TEST_F(ReaderCopyTest, ACopyComparedWithTheFileThereCountsTheHeaderCompletedLast) {
  // A copy is compared with the file under its name as it is made. The EPUB writer
  // completes an entry's header once the entry is written; a new cover larger than what
  // it gathers before writing has its header go out first and completed afterwards.
  std::string cover = test::jpeg_bytes("large");
  std::uint32_t state = 1;
  while (cover.size() < 400 * 1024) {
    state = state * 1103515245u + 12345u;
    cover += static_cast<char>(state >> 16);
  }
  write_file(library_ / "large.jpg", cover);
  BookRecord covered = book("Covered", {}, {{FileFormat::epub, Protection::none, "c.epub"}});
  covered.cover_path = (library_ / "large.jpg").string();
  ASSERT_EQ(copy_books_to_reader({covered}, drive_.path())->copied, 1u);
  const fs::path copy = books() / "Covered.epub";
  const std::string first = read_file(copy);

  auto again = copy_books_to_reader({covered}, drive_.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->already, 1u);
  EXPECT_EQ(again->copied, 0u);

  // The same file but for the checksum in that header is not the copy.
  auto archive = zip::ZipReader::open(copy);
  ASSERT_TRUE(archive.ok());
  std::uint64_t header = 0;
  for (const zip::ZipEntry& entry : archive->entries())
    if (entry.uncompressed_size == cover.size()) header = entry.local_header_offset;
  ASSERT_NE(header, 0u);
  std::string changed = first;
  changed[header + 14] = static_cast<char>(changed[header + 14] ^ 1);
  write_file(copy, changed);
  auto third = copy_books_to_reader({covered}, drive_.path());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->copied, 1u);
  EXPECT_EQ(read_file(copy), first);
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
