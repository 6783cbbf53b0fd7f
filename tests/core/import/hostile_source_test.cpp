// Files a user may name that are no ordinary book: FIFOs, sockets, devices and folders
// are refused at once, and files of any size are hashed and copied as a stream, so the
// import ends quickly with an answer and the memory it takes stays small.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/crypto/sha256.h"
#include "core/files/image_kind.h"
#include "core/files/read_file.h"
#include "core/files/regular_file.h"
#include "core/format/detect_format.h"
#include "core/store/book_edits.h"
#include "core/store/import_file.h"
#include "core/zip/zip_reader.h"
#include "tests/support/bounded_run.h"
#include "tests/support/epub_builder.h"
#include "tests/support/small_epub.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_library.h"
#include "tests/support/zip_builder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::run_bounded;
using test::TempFolder;
using test::TempLibrary;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Generous beside the few MB a streamed import holds, far below the size of the files.
constexpr std::uint64_t kMemoryBound = 64 * kMiB;
// Copying and flushing 300 MB on a busy machine may take a while; only a hang is caught.
constexpr test::RunBounds kLargeCopy{.time = std::chrono::seconds(180)};

// Everything below books/ (the staged copies included), as names.
std::vector<std::string> entries_below(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(folder, ignored), end; it != end; it.increment(ignored))
    if (!it->is_directory()) names.push_back(it->path().filename().string());
  return names;
}

// A listening socket bound to a path; it stays there while the object lives.
class BoundSocket {
 public:
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
  }
  ~BoundSocket() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

class HostileSource : public ::testing::Test {
 protected:
  std::int64_t count(const std::string& sql) { return test::count(library_.library(), sql); }

  TempLibrary library_;
  TempFolder sources_;
};

TEST_F(HostileSource, RefusesEverythingButARegularFileAtOnce) {
  ASSERT_EQ(::mkfifo((sources_ / "fifo.epub").c_str(), 0600), 0);
  BoundSocket socket(sources_ / "socket.epub");
  ASSERT_TRUE(socket.bound());
  fs::create_directories(sources_ / "folder.epub");
  // A link to a FIFO is judged by what it leads to.
  fs::create_symlink(sources_ / "fifo.epub", sources_ / "link to fifo.epub");

  const struct {
    const char* what;
    fs::path path;
  } cases[] = {
      {"a FIFO named as an EPUB", sources_ / "fifo.epub"},
      {"a socket named as an EPUB", sources_ / "socket.epub"},
      {"a character device that never ends", "/dev/zero"},
      {"a folder named as an EPUB", sources_ / "folder.epub"},
      {"a link to a FIFO", sources_ / "link to fifo.epub"},
      // "Regular" files of 0 bytes that the kernel makes up as they are read: the first
      // about 256 GB long, the second a few kilobytes that are no book.
      {"the kernel's page map", "/proc/self/pagemap"},
      {"the kernel's environment", "/proc/self/environ"},
  };
  for (const auto& row : cases) {
    const std::string refusal = row.path.string() + " is not a regular file";
    std::uint64_t growth = run_bounded(row.what, [&] {
      auto imported = add_book_file(library_.library(), row.path);
      ASSERT_FALSE(imported.ok()) << row.what;
      EXPECT_EQ(imported.error(), not_regular_file(row.path)) << row.what;
      EXPECT_EQ(imported.error().display(), refusal) << row.what;
    });
    EXPECT_LT(growth, kMemoryBound) << row.what;
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0) << row.what;
    EXPECT_EQ(entries_below(library_ / "books"), std::vector<std::string>{}) << row.what;
  }
}

TEST_F(HostileSource, EveryReaderOfAUserFileRefusesAFifo) {
  const fs::path fifo = sources_ / "fifo.epub";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refusal = fifo.string() + " is not a regular file";
  const std::pair<const char*, std::function<CoreError()>> readers[] = {
      {"detect_format", [&] { return detect_format(fifo).error(); }},
      {"read_whole_file", [&] { return read_whole_file(fifo).error(); }},
      {"the archive reader", [&] { return zip::ZipReader::open(fifo).error(); }},
      {"read_epub_metadata", [&] { return read_epub_metadata(fifo).error(); }},
      {"check_cover_file", [&] { return check_cover_file(fifo, "jpg").error(); }},
  };
  for (const auto& [what, read] : readers) {
    run_bounded(what, [&, &read = read, what = what] { EXPECT_EQ(read().display(), refusal) << what; });
  }
}

TEST_F(HostileSource, ACoverFileIsTakenOnlyWhenRegularAndOfACoversSize) {
  const std::int64_t id = test::insert_book(library_.library(), {.metadata = test::titled("Covered")});
  ASSERT_EQ(::mkfifo((sources_ / "fifo.jpg").c_str(), 0600), 0);
  const fs::path huge = sources_ / "huge.jpg";
  test::write_file(huge, "\xFF\xD8");
  fs::resize_file(huge, 8ull << 30);
  const struct {
    fs::path image;
    std::string answer;
  } cases[] = {
      {sources_ / "fifo.jpg", (sources_ / "fifo.jpg").string() + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {huge, "the cover is larger than 64 MiB"},
  };
  for (const auto& row : cases) {
    std::uint64_t growth = run_bounded(row.image.string(), [&] {
      auto stored = store_cover_from_file(library_.library(), id, row.image);
      ASSERT_FALSE(stored.ok()) << row.image;
      EXPECT_EQ(stored.error().display(), row.answer);
    });
    EXPECT_LT(growth, kMemoryBound) << row.image;
  }
  EXPECT_EQ(test::text_of(library_.library(), "SELECT cover_path FROM books"), "");
}

TEST_F(HostileSource, ASparseFileOfManyGigabytesEndsWithTheDiskErrorInBoundedMemory) {
  // 40 GB that cost no disk; the copy is cut short at 64 MB, as a full disk would.
  const fs::path huge = sources_ / "huge.epub";
  test::write_file(huge, "");
  fs::resize_file(huge, 40ull << 30);
  std::uint64_t growth = run_bounded("importing a 40 GB sparse file", [&] {
    test::FileSizeLimit limit(64 * kMiB);
    auto imported = add_book_file(library_.library(), huge);
    ASSERT_FALSE(imported.ok());
    // A disk with less than 40 GB free refuses it before the copy.
    const std::string answer = imported.error().display();
    EXPECT_TRUE(answer == "io error: File too large (os error 27)" ||
                answer == "io error: No space left on device (os error 28)")
        << answer;
  });
  EXPECT_LT(growth, kMemoryBound);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  EXPECT_EQ(entries_below(library_ / "books"), std::vector<std::string>{});
}

TEST_F(HostileSource, AFileLargerThanTheFreeSpaceIsRefusedBeforeItIsCopied) {
  struct statvfs space {};
  ASSERT_EQ(::statvfs(library_.folder().c_str(), &space), 0);
  const std::uint64_t free_bytes = std::uint64_t{space.f_bavail} * space.f_frsize;
  const fs::path huge = sources_ / "larger than the disk.pdf";
  test::write_file(huge, "");
  std::error_code error;
  fs::resize_file(huge, free_bytes + (1ull << 30), error);
  if (error) GTEST_SKIP() << "this file system holds no sparse file that large: " << error.message();
  run_bounded("importing a file larger than the free space", [&] {
    auto imported = add_book_file(library_.library(), huge);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().display(), "io error: No space left on device (os error 28)");
  });
  EXPECT_EQ(entries_below(library_ / "books"), std::vector<std::string>{});
}

// An archive with more entries than a book may hold is refused at the door with the
// archive reader's sentence: kept, it would be a book that no reader can open.
TEST_F(HostileSource, AnArchiveOfMoreEntriesThanABookHoldsIsRefusedAtImport) {
  test::ZipFixture wide;
  for (std::uint64_t i = 0; i <= zip::kBookZipLimits.entries; ++i) wide.add(std::to_string(i), "", false);
  const std::string bytes = wide.bytes();
  const std::string refusal = "archive error: unsupported Zip archive: over the limit of " +
                              std::to_string(zip::kBookZipLimits.entries) + " entries";
  for (const char* name : {"wide.epub", "wide.cbz", "wide"}) {
    test::write_file(sources_ / name, bytes);
    auto imported = add_book_file(library_.library(), sources_ / name);
    ASSERT_FALSE(imported.ok()) << name;
    EXPECT_EQ(imported.error().display(), refusal) << name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  EXPECT_EQ(entries_below(library_ / "books"), std::vector<std::string>{});
}

TEST_F(HostileSource, ImportsALargeFileWithItsContentAddressInBoundedMemory) {
  // Sparse at the source; the copy in the library is 300 MB of real bytes.
  const fs::path large = sources_ / "large scan.pdf";
  test::write_file(large, "%PDF-1.4\n");
  fs::resize_file(large, 300 * kMiB);
  const std::string sha = sha256_file_hex(large).value();
  std::uint64_t growth = run_bounded(
      "importing a 300 MB file",
      [&] {
        auto imported = add_book_file(library_.library(), large);
        ASSERT_TRUE(imported.ok()) << imported.error().display();
        EXPECT_TRUE(imported->added);
        ASSERT_EQ(imported->book.files.size(), 1u);
        EXPECT_EQ(imported->book.files[0].sha256, sha);
        EXPECT_EQ(imported->book.files[0].size, 300 * kMiB);
        EXPECT_EQ(imported->book.files[0].format, FileFormat::pdf);
        EXPECT_EQ(imported->book.metadata.title, "large scan");
      },
      kLargeCopy);
  EXPECT_LT(growth, kMemoryBound);
  const fs::path stored = library_ / ("books/" + sha.substr(0, 2) + "/" + sha + ".pdf");
  EXPECT_EQ(sha256_file_hex(stored).value(), sha);
  EXPECT_EQ(entries_below(library_ / "books"), std::vector<std::string>{sha + ".pdf"});

  // The same content again: found by its address, and the copy made while hashing goes.
  run_bounded(
      "importing the 300 MB file again",
      [&] {
        auto again = add_book_file(library_.library(), large);
        ASSERT_TRUE(again.ok()) << again.error().display();
        EXPECT_FALSE(again->added);
      },
      kLargeCopy);
  EXPECT_EQ(entries_below(library_ / "books"), std::vector<std::string>{sha + ".pdf"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
}

TEST_F(HostileSource, AFileThatGrowsWhileItIsReadIsRefused) {
  // A real writer, another process, appends to the file for as long as it lives, as a
  // download still under way does; the import reads the size it measured and no more.
  const fs::path growing = sources_ / "still downloading.pdf";
  test::write_file(growing, "%PDF-1.4\n");
  fs::resize_file(growing, 16 * kMiB);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::execl("/bin/sh", "sh", "-c", "while :; do printf 'more bytes' >> \"$0\"; done", growing.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // It has written once before the import starts, so it is under way.
  const auto measured = fs::file_size(growing);
  while (fs::file_size(growing) == measured) ::sched_yield();
  run_bounded("importing a file that grows", [&] {
    auto imported = add_book_file(library_.library(), growing);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().display(), "io error: " + growing.string() + " changed while it was read");
  });
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  EXPECT_EQ(entries_below(library_ / "books"), std::vector<std::string>{});
}

TEST_F(HostileSource, ALinkPlantedInTheLibraryLeadsNoWriteOutsideIt) {
  const fs::path book = sources_ / "book.epub";
  test::write_small_epub(book, {.title = "Planted", .cover_jpeg = test::jpeg_bytes()});
  const std::string sha = sha256_file_hex(book).value();
  TempFolder outside;
  const struct {
    const char* planted;  // below the library, a link to the outside folder
    const char* answer;   // the import's error, or its note; {link} is the link's path
  } cases[] = {
      {"books", "io error: {link} is not a folder of the library"},
      {"books/xx", "io error: {link} is not a folder of the library"},
      {"covers", "{book}: imported without a cover (io error: {link} is not a folder of the library)"},
  };
  for (const auto& row : cases) {
    TempLibrary library;
    std::string planted = row.planted;
    if (planted == "books/xx") planted = "books/" + sha.substr(0, 2);
    fs::remove_all(library / planted);
    fs::create_directories((library / planted).parent_path());
    fs::create_directory_symlink(outside.path(), library / planted);
    std::string answer = row.answer;
    const auto put = [&](const std::string& name, const fs::path& value) {
      if (std::size_t at = answer.find(name); at != std::string::npos) answer.replace(at, name.size(), value.string());
    };
    put("{link}", library / planted);
    put("{book}", book);
    auto imported = add_book_file(library.library(), book);
    if (imported.ok()) {
      EXPECT_EQ(imported->notes, std::vector<std::string>{answer}) << row.planted;
    } else {
      EXPECT_EQ(imported.error().display(), answer) << row.planted;
    }
    EXPECT_TRUE(fs::is_empty(outside.path())) << row.planted;
  }
}

}  // namespace
}  // namespace kesta
