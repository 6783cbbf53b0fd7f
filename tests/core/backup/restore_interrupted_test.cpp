// A restore killed part-way (a real child process ended by SIGKILL, or by the system when
// a file grows past its limit) or stopped by a full disk, then run again, ends as one
// uninterrupted restore does: every book of a backup collection is in the collection of
// that name, no book is left without its cover, and no placed file outlives the kill
// without a row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/filter.h"
#include "core/store/library.h"
#include "core/store/metadata_limits.h"
#include "tests/support/backup_library.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

const std::vector<LibraryBook> kSeven = {
    {"One", {"A"}, true},  {"Two", {"B"}, false}, {"Three", {"C"}, true}, {"Four", {"D"}, false},
    {"Five", {"E"}, true}, {"Six", {"F"}, false}, {"Seven", {"G"}, true},
};

// The backup of seven books, all on "Shelf" (or the shelf named), two of them also in
// "Favourites"; the fourth book's cover is 2 MiB, larger than anything else the restore
// writes.
struct SevenBooks {
  TempLibrary source;
  TempFolder out;
  std::vector<std::int64_t> ids;
  std::string first_uuid;

  explicit SevenBooks(const std::string& shelf_name = "Shelf") {
    ids = fill_library(source, kSeven);
    Library& lib = source.library();
    std::int64_t shelf = insert_collection(lib, shelf_name);
    for (std::int64_t id : ids) add_to_collection(lib, shelf, id);
    std::int64_t favourites = insert_collection(lib, "Favourites");
    add_to_collection(lib, favourites, ids[1]);
    add_to_collection(lib, favourites, ids[5]);
    std::string large = "\xFF\xD8\xFF\xE0" + std::string(2 << 20, 'c') + "\xFF\xD9";
    EXPECT_TRUE(store_cover(lib, ids[3], large, "jpg").ok());
    first_uuid = text_of(lib, "SELECT uuid FROM books WHERE id = " + std::to_string(ids[0]));
    auto made = back_up(lib, archive());
    EXPECT_TRUE(made.ok() && made->problems.empty());
  }
  fs::path archive() const { return out / "b.zip"; }
};

// A library that had, before any restore, the first book of the backup (without files)
// and an empty "shelf": that book stays out of it, as it does after one restore.
void prepare_target(TempLibrary& target, const std::string& first_uuid) {
  insert_book(target.library(), TestBook{.uuid = first_uuid, .metadata = titled("One", {"A"})});
  insert_collection(target.library(), "shelf");
}

// Every regular file under books/ and covers/, by its path in the library.
std::vector<std::string> stored_files(const TempLibrary& library) {
  std::vector<std::string> found;
  for (const char* folder : {"books", "covers"}) {
    if (!fs::exists(library / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(library / folder)) {
      if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), library.folder()).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Books the restore brought in that the library shows without the cover their backup
// record gives them ("One" was there before, without a cover of its own).
std::vector<std::string> coverless(Library& library) {
  std::vector<std::string> titles;
  auto books = select_books(library, Filter{});
  if (!books.ok()) return {"unreadable: " + books.error().display()};
  for (const BookRecord& book : *books) {
    bool has_cover = book.cover_path && fs::is_regular_file(*book.cover_path);
    const std::string& title = book.metadata.title;
    bool backup_has_one = title == "Three" || title == "Four" || title == "Five" || title == "Seven";
    if (backup_has_one && !has_cover) titles.push_back(title);
  }
  return titles;
}

// Runs a restore of the archive into the library folder in a child process of its own
// connection, set up by `arm` first; answers the signal that ended it (0: it exited).
int restore_in_child(const fs::path& folder, const fs::path& archive, const std::function<RestoreOptions()>& arm) {
  pid_t child = fork();
  if (child == 0) {
    RestoreOptions options = arm();
    auto library = open_library(folder);
    if (!library.ok()) _exit(3);
    (void)restore(*library, archive, nullptr, options);
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Killed when the n-th file of the restore is about to be written.
std::function<RestoreOptions()> killed_at_file(int n) {
  return [n] {
    RestoreOptions options;
    auto files = std::make_shared<int>(0);
    options.wrap_file_writer = [files, n](WriteBytes write) -> WriteBytes {
      if (++*files == n) ::kill(::getpid(), SIGKILL);
      return write;
    };
    return options;
  };
}

// Ended by the system at the first write past 1 MiB in one file: the large cover, after
// its book's file is in place and before the book's rows commit.
RestoreOptions ended_at_large_cover() {
  ::signal(SIGXFSZ, SIG_DFL);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  return {};
}

TEST(RestoreInterrupted, AKilledRestoreRunAgainEndsAsOneUninterruptedRestore) {
  SevenBooks backup;
  TempLibrary reference;
  prepare_target(reference, backup.first_uuid);
  auto once = restore(reference.library(), backup.archive());
  ASSERT_TRUE(once.ok()) << once.error().display();
  ASSERT_EQ(once->problems, std::vector<std::string>{});
  const std::string expected = library_view(reference.library());
  ASSERT_EQ(count(reference.library(),
                  "SELECT COUNT(*) FROM collection_books cb JOIN collections c ON "
                  "c.id = cb.collection_id WHERE c.name = 'shelf'"),
            6)
      << "the book the library had before stays out of its own shelf";

  struct Row {
    const char* what;
    std::function<RestoreOptions()> arm;
    int signal;
  };
  const Row rows[] = {
      {"killed at the first book's file", killed_at_file(1), SIGKILL},
      {"killed at the third book's file", killed_at_file(3), SIGKILL},
      {"killed at the sixth book's file", killed_at_file(6), SIGKILL},
      {"killed at the last book's file", killed_at_file(7), SIGKILL},
      {"ended while the large cover is written", ended_at_large_cover, SIGXFSZ},
  };
  for (const Row& row : rows) {
    TempLibrary target;
    prepare_target(target, backup.first_uuid);
    ASSERT_EQ(restore_in_child(target.folder(), backup.archive(), row.arm), row.signal) << row.what;
    target.reopen();
    // What the killed run committed is whole: no book without its cover, no file without a row.
    EXPECT_EQ(coverless(target.library()), std::vector<std::string>{}) << row.what;
    std::int64_t rows_of_files = count(target.library(), "SELECT COUNT(*) FROM files");
    std::int64_t files_on_disk = 0;
    for (const std::string& path : stored_files(target)) files_on_disk += path.starts_with("books/");
    EXPECT_EQ(files_on_disk, rows_of_files) << row.what;

    auto again = restore(target.library(), backup.archive());
    ASSERT_TRUE(again.ok()) << row.what << ": " << again.error().display();
    EXPECT_EQ(again->problems, std::vector<std::string>{}) << row.what;
    EXPECT_EQ(library_view(target.library()), expected) << row.what;
    EXPECT_EQ(stored_files(target), stored_files(reference)) << row.what;
  }
}

TEST(RestoreInterrupted, ARestoreStoppedByAFullDiskAndRunAgainKeepsEveryMembership) {
  SevenBooks backup;
  TempLibrary reference;
  prepare_target(reference, backup.first_uuid);
  ASSERT_TRUE(restore(reference.library(), backup.archive()).ok());
  for (int full_at : {2, 4, 7}) {
    TempLibrary target;
    prepare_target(target, backup.first_uuid);
    RestoreOptions options;
    int files = 0;
    options.wrap_file_writer = [&files, full_at](WriteBytes write) -> WriteBytes {
      if (++files < full_at) return write;
      return [](std::span<const std::uint8_t>) -> CoreResult<void> { return fail(io_error_from_errno(ENOSPC)); };
    };
    auto stopped = restore(target.library(), backup.archive(), nullptr, options);
    ASSERT_FALSE(stopped.ok()) << full_at;
    const std::string came_in = std::to_string(count(target.library(), "SELECT COUNT(*) FROM books"));
    EXPECT_EQ(stopped.error().display(), "The restore stopped after " + came_in +
                                             " of 7 books had come in. "
                                             "There is not enough space left in " +
                                             target.folder().string() +
                                             ". Free some space there or choose another folder.");
    auto again = restore(target.library(), backup.archive());
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(library_view(target.library()), library_view(reference.library())) << "full at file " << full_at;
  }
}

// A backup written by hand or before the limits may name a collection in a form the store
// rewrites; the library's collection of the kept name is the one every book joins, both
// in the book's own commit and in the last step, so a book a killed run added joins it
// as well.
TEST(RestoreInterrupted, ARetriedRestoreKeepsTheMembershipsOfANameTheStoreRewrites) {
  struct Row {
    const char* what;
    std::string name;
  };
  const Row rows[] = {
      {"a character the store leaves out", "Shelf\x01"},
      {"longer than a name may be", "Shelf " + std::string(kMaxNameBytes, 'x')},
  };
  for (const Row& row : rows) {
    SevenBooks backup(row.name);
    TempLibrary target;
    insert_collection(target.library(), cut_text(row.name, kMaxNameBytes));
    ASSERT_EQ(restore_in_child(target.folder(), backup.archive(), killed_at_file(4)), SIGKILL) << row.what;
    target.reopen();
    auto again = restore(target.library(), backup.archive());
    ASSERT_TRUE(again.ok()) << row.what << ": " << again.error().display();
    EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM collections"), 2) << row.what;
    EXPECT_EQ(count(target.library(),
                    "SELECT COUNT(*) FROM collection_books cb JOIN collections c ON c.id = cb.collection_id "
                    "WHERE c.name <> 'Favourites'"),
              7)
        << row.what;
  }
}

}  // namespace
}  // namespace kesta::test
