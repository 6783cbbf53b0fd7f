// What reaches the disk before an imported book's rows commit: the book file's bytes and
// its name, and its cover's bytes (a cover set by hand, its name too); a file from the
// account before it takes its name; a restored book's name; and the safety copy taken
// before a first sync. The flushes the process asks for are recorded here by putting this
// binary's own fsync and fdatasync in front of the C library's (they record the flushed
// path while a test asks, then pass the call on).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/sync/account_download.h"
#include "core/crypto/sha256.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/import_file.h"
#include "core/sync/sync_meta_values.h"
#include "tests/support/backup_library.h"
#include "tests/support/epub_builder.h"
#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"

namespace {

std::atomic<bool> recording{false};
std::mutex recorded_mutex;
std::vector<std::string> recorded;

void record(int fd) {
  if (!recording.load()) return;
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length < 0) return;
  std::lock_guard lock(recorded_mutex);
  recorded.emplace_back(target, static_cast<std::size_t>(length));
}

using FlushCall = int (*)(int);

FlushCall next_flush(const char* name) { return reinterpret_cast<FlushCall>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int fsync(int fd) {
  static const FlushCall next = next_flush("fsync");
  record(fd);
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const FlushCall next = next_flush("fdatasync");
  record(fd);
  return next(fd);
}

// Renames are recorded too, as "rename to <path>", to tell what a flush came after.
extern "C" int rename(const char* from, const char* to) {
  using RenameCall = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<RenameCall>(::dlsym(RTLD_NEXT, "rename"));
  if (recording.load()) {
    std::lock_guard lock(recorded_mutex);
    recorded.push_back(std::string("rename to ") + to);
  }
  return next(from, to);
}

namespace kesta {
namespace {
namespace fs = std::filesystem;

// The flushed paths while `work` runs.
template <class Work>
std::vector<std::string> flushes_during(Work work) {
  {
    std::lock_guard lock(recorded_mutex);
    recorded.clear();
  }
  recording = true;
  work();
  recording = false;
  std::lock_guard lock(recorded_mutex);
  return recorded;
}

std::ptrdiff_t first_at(const std::vector<std::string>& flushes, const std::string& path, std::ptrdiff_t from = 0) {
  auto found = std::find(flushes.begin() + from, flushes.end(), path);
  return found == flushes.end() ? -1 : found - flushes.begin();
}

TEST(ImportFlushOrder, AnImportedBooksNameIsOnTheDiskBeforeItsRowsCommit) {
  test::TempLibrary kesta;
  test::TempFolder source;
  const fs::path folder = fs::canonical(kesta.folder());
  const std::string journal = (folder / "kesta.db-wal").string();
  for (const char* body : {"first book", "second book", "third book"}) {
    const fs::path path = source / (std::string(body) + ".epub");
    test::write_small_epub(path, {.title = body, .body = body});
    std::vector<fs::path> folders_before;
    for (const auto& entry : fs::directory_iterator(folder / "books")) folders_before.push_back(entry.path());
    std::string stored;
    std::vector<std::string> flushes = flushes_during([&] {
      auto outcome = add_book_file(kesta.library(), path);
      ASSERT_TRUE(outcome.ok()) << outcome.error().display();
      ASSERT_EQ(outcome->book.files.size(), 1u);
      stored = outcome->book.files[0].path;
    });
    const fs::path book_folder = fs::canonical(fs::path(stored).parent_path());
    const std::ptrdiff_t named = first_at(flushes, book_folder.string());
    ASSERT_GE(named, 0) << body << ": " << book_folder << " was never flushed";
    EXPECT_GE(first_at(flushes, journal, named), 0) << body << ": the rows committed before the folder was flushed";
    // A folder the import made is itself a new name, in books/.
    if (std::find(folders_before.begin(), folders_before.end(), book_folder) == folders_before.end()) {
      const std::ptrdiff_t made = first_at(flushes, (folder / "books").string());
      ASSERT_GE(made, 0) << body << ": books/ was not flushed after its new folder was made";
      EXPECT_GE(first_at(flushes, journal, made), 0) << body;
    }
  }
}

// Both ways in: imported at once, and read and prepared before the library is taken, as
// the page's imports are.
TEST(ImportFlushOrder, AnImportedCoverIsOnTheDiskBeforeItsRowsCommit) {
  for (const bool prepared : {false, true}) {
    test::TempLibrary kesta;
    test::TempFolder source;
    const fs::path folder = fs::canonical(kesta.folder());
    const std::string journal = (folder / "kesta.db-wal").string();
    const fs::path path = source / "covered.epub";
    test::write_small_epub(path, {.title = "Covered", .cover_jpeg = std::string("\xFF\xD8\xFF\xE0") + " a cover"});
    std::string cover;
    std::vector<std::string> flushes = flushes_during([&] {
      auto outcome = [&]() -> CoreResult<ImportOutcome> {
        if (!prepared) return add_book_file(kesta.library(), path);
        SourceFile read = TRY(read_source_file(kesta.folder(), path));
        PreparedBook book = prepare_book(kesta.folder(), read);
        return add_source_file(kesta.library(), std::move(read), std::move(book));
      }();
      ASSERT_TRUE(outcome.ok()) << outcome.error().display();
      ASSERT_TRUE(outcome->book.cover_path.has_value());
      cover = *outcome->book.cover_path;
    });
    // Flushed under its temporary name in covers/, then renamed to the cover's own.
    const std::ptrdiff_t renamed = first_at(flushes, "rename to " + cover);
    ASSERT_GE(renamed, 0) << cover << " was never renamed into place";
    const bool flushed_before =
        std::any_of(flushes.begin(), flushes.begin() + renamed,
                    [&](const std::string& flushed) { return fs::path(flushed).parent_path() == folder / "covers"; });
    EXPECT_TRUE(flushed_before) << "the cover's bytes were not flushed before it took its name (prepared: " << prepared
                                << ")";
    EXPECT_GE(first_at(flushes, journal, renamed), 0) << "the rows committed before the cover was in place";
  }
}

// A cover set by hand is an edit nothing could make again: its name, as its bytes, is
// on the disk before the row names it.
TEST(CoverFlushOrder, ACoverSetByHandAndItsNameAreOnTheDiskBeforeTheRowNamesIt) {
  test::TempLibrary kesta;
  const fs::path folder = fs::canonical(kesta.folder());
  const std::string journal = (folder / "kesta.db-wal").string();
  const std::int64_t id = test::insert_book(kesta.library(), {.metadata = test::titled("Plain")});
  std::string cover;
  std::vector<std::string> flushes = flushes_during([&] {
    auto stored = store_cover(kesta.library(), id, test::jpeg_bytes("by hand"), "jpg");
    ASSERT_TRUE(stored.ok()) << stored.error().display();
    ASSERT_TRUE(*stored && (*stored)->cover_path);
    cover = *(*stored)->cover_path;
  });
  const std::ptrdiff_t renamed = first_at(flushes, "rename to " + cover);
  ASSERT_GE(renamed, 0) << cover << " was never renamed into place";
  const std::ptrdiff_t named = first_at(flushes, (folder / "covers").string(), renamed);
  ASSERT_GE(named, 0) << "covers/ was not flushed after the cover took its name";
  EXPECT_GE(first_at(flushes, journal, named), 0) << "the row named the cover before its name was on the disk";
}

// A file from the account is written without a flush while it downloads; the check
// that lets it take its name in books/ or covers/ puts its bytes on the disk first.
TEST(DownloadFlushOrder, AVerifiedDownloadIsOnTheDiskBeforeItTakesItsName) {
  test::TempFolder downloads;
  const fs::path path = fs::canonical(downloads.path()) / "download";
  const std::string bytes = "the bytes of a book from the account";
  test::write_file(path, bytes);
  std::vector<std::string> flushes = flushes_during([&] {
    auto stored = app::store_verified_download(path, sha256_hex(bytes));
    ASSERT_TRUE(stored.ok()) << stored.error().display();
  });
  EXPECT_GE(first_at(flushes, path.string()), 0) << "the verified download was not flushed";
  // A damaged one is removed, not kept.
  auto damaged = app::store_verified_download(path, sha256_hex("other bytes"));
  EXPECT_FALSE(damaged.ok());
  EXPECT_FALSE(fs::exists(path));
}

TEST(RestoreFlushOrder, ARestoredBooksNameIsOnTheDiskBeforeItsRowsCommit) {
  test::TempLibrary from;
  test::fill_library(from, {{.title = "Restored", .authors = {"A. Writer"}}});
  test::TempFolder out;
  auto written = test::back_up(from.library(), out / "backup.zip");
  ASSERT_TRUE(written.ok()) << written.error().display();

  test::TempLibrary into;
  const fs::path folder = fs::canonical(into.folder());
  std::vector<std::string> flushes = flushes_during([&] {
    auto restored = test::restore(into.library(), out / "backup.zip");
    ASSERT_TRUE(restored.ok()) << restored.error().display();
  });
  auto books = select_books(into.library(), Filter{});
  ASSERT_TRUE(books.ok() && books->size() == 1u);
  ASSERT_EQ((*books)[0].files.size(), 1u);
  const fs::path book_folder = fs::canonical(fs::path((*books)[0].files[0].path).parent_path());
  const std::ptrdiff_t named = first_at(flushes, book_folder.string());
  ASSERT_GE(named, 0) << book_folder << " was never flushed";
  EXPECT_GE(first_at(flushes, (folder / "kesta.db-wal").string(), named), 0)
      << "the rows committed before the folder was flushed";
}

TEST(SafetyCopyFlushOrder, TheCopyBeforeAFirstSyncIsOnTheDiskUnderItsNameBeforeTheSyncGoesOn) {
  test::TempLibrary kesta;
  test::fill_library(kesta, {{.title = "Kept", .authors = {"A. Writer"}}});
  const fs::path folder = fs::canonical(kesta.folder());
  std::vector<std::string> flushes = flushes_during([&] {
    auto copied = sync::snapshot_before_first_sync(kesta.library());
    ASSERT_TRUE(copied.ok()) << copied.error().display();
  });
  const std::string unnamed = (folder / sync::kSafetyCopyName).string() + "-";
  auto bytes = std::find_if(flushes.begin(), flushes.end(), [&](const std::string& path) {
    return path.starts_with(unnamed) && path.size() > unnamed.size();
  });
  ASSERT_NE(bytes, flushes.end()) << "the copy's bytes were never flushed";
  const std::ptrdiff_t named = first_at(flushes, "rename to " + (folder / sync::kSafetyCopyName).string());
  ASSERT_GT(named, bytes - flushes.begin()) << "the copy took its name before its bytes were flushed";
  EXPECT_GE(first_at(flushes, folder.string(), named), 0) << "its name was never flushed";
  EXPECT_TRUE(fs::is_regular_file(folder / sync::kSafetyCopyName));
}

}  // namespace
}  // namespace kesta
