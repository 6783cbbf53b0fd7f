// Exports, backups and copies to an e-reader that were killed while they wrote leave
// temporary files (and working folders); the next run of the same work removes what the
// killed run made, and nothing else: not a link of such a name, not another name, not the
// file of a run still at work. Beside an export or a backup, in a folder of the user's,
// that goes by the records of what the program made, so a user's file of the very same
// kind of name, however old, stays too; so does a user's file put at a recorded path.
// Each kill is a real child process: ended by the system at a write past its file size
// limit, or by SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/backup/collect_backup.h"
#include "core/backup/write_backup.h"
#include "core/crypto/random.h"
#include "core/ereader/reader_copy.h"
#include "core/export/export_books.h"
#include "core/export/export_destination.h"
#include "core/files/abandoned_files.h"
#include "core/files/staged_file.h"
#include "core/files/write_records.h"
#include "core/store/book_edits.h"
#include "tests/app/scoped_env.h"
#include "tests/support/backup_library.h"
#include "tests/support/folder_names.h"
#include "tests/support/stored_books.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

// A folder the work never made holds nothing it could have left.
std::set<std::string> names_if_any(const fs::path& folder) {
  return fs::exists(folder) ? names_under(folder) : std::set<std::string>{};
}

std::string noise(std::size_t size) { return incompressible_letters(size, 12345); }

// A user's file as it might have lain in the folder for days before the work began.
void write_old_file(const fs::path& path, std::string_view bytes) {
  write_file(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::days(12));
}

std::string users_bytes(const std::string& name) { return "the user's own " + name; }

struct stat file_status(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Lets no file of this (child) process grow past `bytes`; the write that would is the
// end of the process.
void limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_DFL);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
}

// Runs `work` in a child process; answers the signal that ended it (0: it exited).
int run_killed(const std::function<void()>& work) {
  pid_t child = fork();
  if (child == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A file of a name that a run of this kind makes, held open and locked as that run holds
// it while it writes.
struct LiveFile {
  explicit LiveFile(const fs::path& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd, 0) << path;
    EXPECT_TRUE(hold_new_file(fd, path).ok()) << path;
  }
  ~LiveFile() { ::close(fd); }
  int fd;
};

struct Kind {
  const char* what;
  fs::path folder;                   // where its leftovers appear
  std::function<void()> killed_run;  // in a child process
  std::function<void()> next_run;    // in this process
  std::vector<std::string> live;     // names of files of runs at work, held locked
  std::vector<std::string> foreign;  // regular files of other names, which stay
  std::string linked;                // a link of a leftover's name, which stays
  // The user's old files of names shaped exactly as the work's own temporary files, which
  // stay with their contents.
  std::vector<std::string> lookalikes;
  std::function<bool(const std::string&)> leftover;
};

class AbandonedWork : public ::testing::Test {
 protected:
  AbandonedWork() {
    env_.set("XDG_CACHE_HOME", cache_.path().string());
    env_.set("XDG_RUNTIME_DIR", runtime_.path().string());
    env_.set("XDG_STATE_HOME", state_.path().string());
  }

  BookRecord stored_book(const std::string& title) {
    return stored_epub_book(++next_id_, title, library_.path(), 20000, 12345);
  }

  void check(const Kind& kind, int expected_signal) {
    SCOPED_TRACE(kind.what);
    fs::create_directories(kind.folder);
    ASSERT_EQ(run_killed(kind.killed_run), expected_signal);
    std::set<std::string> left;
    for (const std::string& name : names_if_any(kind.folder))
      if (kind.leftover(name)) left.insert(name);
    ASSERT_FALSE(left.empty()) << "the killed run left its file";

    test::write_file(outside_ / "target", "not ours");
    fs::create_symlink(outside_ / "target", kind.folder / kind.linked);
    for (const std::string& name : kind.foreign) test::write_file(kind.folder / name, "someone else's");
    for (const std::string& name : kind.lookalikes) write_old_file(kind.folder / name, users_bytes(name));
    std::vector<std::unique_ptr<LiveFile>> live;
    for (const std::string& name : kind.live) live.push_back(std::make_unique<LiveFile>(kind.folder / name));

    kind.next_run();
    std::set<std::string> after = names_if_any(kind.folder);
    for (const std::string& name : left) EXPECT_EQ(after.count(name), 0u) << name << " was left behind";
    for (const std::string& name : kind.live) EXPECT_EQ(after.count(name), 1u) << name << " of a run at work";
    for (const std::string& name : kind.foreign) EXPECT_EQ(after.count(name), 1u) << name;
    for (const std::string& name : kind.lookalikes) {
      ASSERT_TRUE(kind.leftover(name)) << name << " is shaped as the work's own";
      EXPECT_EQ(after.count(name), 1u) << name << ", the user's, was removed";
      if (after.count(name) != 0) {
        EXPECT_EQ(read_file(kind.folder / name), users_bytes(name)) << name;
      }
    }
    EXPECT_TRUE(fs::is_symlink(kind.folder / kind.linked));
    EXPECT_EQ(read_file(outside_ / "target"), "not ours");
  }

  TempFolder library_;
  TempFolder outside_;
  TempFolder cache_;
  TempFolder runtime_;
  TempFolder state_;
  ScopedEnv env_;
  std::int64_t next_id_ = 0;
};

TEST_F(AbandonedWork, AKilledExportsCopiesAreRemovedByTheNextExport) {
  TempFolder out;
  std::vector<BookRecord> books = {stored_book("Emma"), stored_book("Persuasion")};
  Kind kind{
      .what = "export",
      .folder = out.path(),
      .killed_run =
          [&] {
            limit_file_size(8000);
            (void)export_books_into(books, out.path());
          },
      .next_run =
          [&] {
            // Another export at work in the same folder keeps its copy.
            auto at_work = StagedFile::create(out / "Other - Writer.epub");
            ASSERT_TRUE(at_work.ok());
            EXPECT_EQ(export_books_into(books, out.path()).files, 2u);
            EXPECT_TRUE(fs::exists(at_work->path()));
          },
      .live = {},
      .foreign = {".notes.tmp-abc123", ".Emma.epub.tmp-abc12", "Emma.epub.tmp-abc123", "mine.epub"},
      .linked = ".Linked.epub.tmp-abc123",
      .lookalikes = {".Holiday photos.zip.tmp-a1B2c3", ".notes.txt.tmp-Zz9Yy8", ".Emma - Writer.epub.tmp-abc123"},
      .leftover = [](const std::string& name) { return is_export_copy_temp_name(name); },
  };
  check(kind, SIGXFSZ);
  EXPECT_TRUE(fs::exists(out / "Emma - Writer.epub"));
}

// A single file exported to a path the user chose tidies its folder the same way, also
// when the folder is named the second time through a link to it.
TEST_F(AbandonedWork, AKilledExportOfOneFileIsRemovedByTheNextOneIntoThatFolder) {
  TempFolder out;
  const fs::path through_link = outside_ / "to-out";
  fs::create_directory_symlink(out.path(), through_link);
  std::vector<BookRecord> books = {stored_book("Emma")};
  const auto export_one = [&](const fs::path& folder) {
    return export_file_to(books[0], books[0].files[0], folder / "Emma.epub", library_.path());
  };
  Kind kind{
      .what = "one file's export",
      .folder = out.path(),
      .killed_run =
          [&] {
            limit_file_size(8000);
            (void)export_one(out.path());
          },
      .next_run =
          [&] {
            auto copied = export_one(through_link);
            EXPECT_TRUE(copied.ok()) << copied.error().display();
          },
      .live = {},
      .foreign = {".Emma.epub.tmp-abc12", "Emma.epub.tmp-abc123"},
      .linked = ".Linked.epub.tmp-abc123",
      .lookalikes = {".Emma.epub.tmp-a1B2c3", ".notes.txt.tmp-Zz9Yy8"},
      .leftover = [](const std::string& name) { return is_export_copy_temp_name(name); },
  };
  check(kind, SIGXFSZ);
  EXPECT_TRUE(fs::exists(out / "Emma.epub"));
}

TEST_F(AbandonedWork, AKilledBackupsArchiveIsRemovedByTheNextBackup) {
  TempLibrary source;
  std::vector<std::int64_t> ids = fill_library(source, {{"A", {"W"}, false}, {"B", {"W"}, false}});
  ASSERT_TRUE(store_cover(source.library(), ids[0], "\xFF\xD8\xFF\xE0" + noise(100000), "jpg").ok());
  TempFolder out;
  Kind kind{
      .what = "backup",
      .folder = out.path(),
      .killed_run =
          [&] {
            CollectedBackup collected = *collect_backup(source.library(), Json::object());
            limit_file_size(30000);
            (void)write_backup_archive(std::move(collected), out / "b.zip", {});
          },
      .next_run = [&] { EXPECT_TRUE(back_up(source.library(), out / "b.zip").ok()); },
      .live = {".kesta-backup-" + new_uuid_v4() + ".part"},
      .foreign = {".kesta-backup-notauuid.part", "kesta-backup-" + new_uuid_v4() + ".part",
                  ".kesta-backup-" + new_uuid_v4() + ".partial"},
      .linked = ".kesta-backup-" + new_uuid_v4() + ".part",
      .lookalikes = {".kesta-backup-" + new_uuid_v4() + ".part", ".kesta-backup-" + new_uuid_v4() + ".part"},
      .leftover = [](const std::string& name) { return name.starts_with(".kesta-backup-"); },
  };
  check(kind, SIGXFSZ);
  EXPECT_TRUE(fs::exists(out / "b.zip"));
}

// The next start removes what killed backups and exports left beside their destinations,
// in any folder, by the records they wrote: not a file of the same kind of name that no
// run recorded, and not what now stands at a recorded path in the place of the file a
// run made (a link, another file).
TEST_F(AbandonedWork, WhatKilledBackupsAndExportsLeftIsRemovedAtTheNextStart) {
  TempLibrary source;
  fill_library(source, {{"A", {"W"}, false}, {"B", {"W"}, false}});
  std::vector<BookRecord> books = {stored_book("Emma"), stored_book("Persuasion")};
  TempFolder backups;
  TempFolder copies;
  const fs::path records = state_ / "Kesta" / "writing";
  const auto leftovers = [&] {
    std::set<std::string> names;
    for (const fs::path& folder : {backups.path(), copies.path()})
      for (const std::string& name : names_if_any(folder))
        if (is_staged_temp_name(name) || name.starts_with(".kesta-backup-")) names.insert((folder / name).string());
    return names;
  };
  // Killed while it writes its archive, by SIGKILL as a user's kill would; then at its
  // first copy, by the system at a write past its file size limit.
  const auto killed_backup = [&](const fs::path& dest) {
    CollectedBackup collected = *collect_backup(source.library(), Json::object());
    EXPECT_EQ(run_killed([&] {
                BackupWriteOptions options;
                options.wrap_entry_writer = [](WriteBytes) -> WriteBytes {
                  return [](std::span<const std::uint8_t>) -> CoreResult<void> {
                    ::kill(::getpid(), SIGKILL);
                    return {};
                  };
                };
                (void)write_backup_archive(std::move(collected), dest, {}, options);
              }),
              SIGKILL);
  };
  // Two backups into two folders: a backup removes what earlier backups left in its own.
  killed_backup(backups / "one.zip");
  killed_backup(copies / "two.zip");
  EXPECT_EQ(run_killed([&] {
              limit_file_size(8000);
              (void)export_books_into(books, copies.path());
            }),
            SIGXFSZ);
  const std::set<std::string> left = leftovers();
  ASSERT_EQ(left.size(), 3u) << "each killed run left its file";
  EXPECT_EQ(names_if_any(records).size(), 3u);

  // One recorded path now holds a link to a file elsewhere; files of the same kinds of
  // name that no run recorded stand beside the others.
  const fs::path replaced = *left.begin();
  fs::remove(replaced);
  write_file(outside_ / "target", "not ours");
  fs::create_symlink(outside_ / "target", replaced);
  const std::vector<fs::path> unrecorded = {backups / (".kesta-backup-" + new_uuid_v4() + ".part"),
                                            copies / ".Emma - Writer.epub.tmp-abc123",
                                            copies / ".Holiday photos.zip.tmp-a1B2c3"};
  for (const fs::path& path : unrecorded) write_old_file(path, "someone else's");

  remove_killed_writes_leftovers(records);
  std::set<std::string> expected = {replaced.string()};
  for (const fs::path& path : unrecorded) expected.insert(path.string());
  EXPECT_EQ(leftovers(), expected);
  EXPECT_TRUE(fs::is_symlink(replaced));
  EXPECT_EQ(read_file(outside_ / "target"), "not ours");
  for (const fs::path& path : unrecorded) EXPECT_EQ(read_file(path), "someone else's");
  EXPECT_EQ(names_if_any(records), std::set<std::string>{});
}

// A killed run's temporary file is removed and the user puts a file of their own at its
// path (another file, so another inode, the name the same): neither the next start nor
// the next backup or export into that folder takes the user's file for the one recorded.
TEST_F(AbandonedWork, AUsersFileAtARecordedPathStays) {
  TempLibrary source;
  fill_library(source, {{"A", {"W"}, false}, {"B", {"W"}, false}});
  std::vector<BookRecord> books = {stored_book("Emma"), stored_book("Persuasion")};
  const fs::path records = state_ / "Kesta" / "writing";
  const auto killed_export = [&](const fs::path& folder) {
    return run_killed([&] {
      limit_file_size(8000);
      (void)export_books_into(books, folder);
    });
  };
  const auto killed_backup = [&](const fs::path& folder) {
    CollectedBackup collected = *collect_backup(source.library(), Json::object());
    return run_killed([&] {
      BackupWriteOptions options;
      options.wrap_entry_writer = [](WriteBytes) -> WriteBytes {
        return [](std::span<const std::uint8_t>) -> CoreResult<void> {
          ::kill(::getpid(), SIGKILL);
          return {};
        };
      };
      (void)write_backup_archive(std::move(collected), folder / "b.zip", {}, options);
    });
  };
  const auto next_start = [&](const fs::path&) { remove_killed_writes_leftovers(records); };
  const auto next_export = [&](const fs::path& folder) { EXPECT_EQ(export_books_into(books, folder).files, 2u); };
  const auto next_backup = [&](const fs::path& folder) {
    EXPECT_TRUE(back_up(source.library(), folder / "b.zip").ok());
  };
  struct Case {
    const char* what;
    std::function<int(const fs::path&)> killed_run;
    int signal;
    std::function<void(const fs::path&)> tidying;
  };
  const std::vector<Case> cases = {
      {"an export, then the next start", killed_export, SIGXFSZ, next_start},
      {"an export, then the next export", killed_export, SIGXFSZ, next_export},
      {"a backup, then the next start", killed_backup, SIGKILL, next_start},
      {"a backup, then the next backup", killed_backup, SIGKILL, next_backup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    ASSERT_EQ(c.killed_run(folder.path()), c.signal);
    std::vector<std::string> left;
    for (const std::string& name : names_under(folder.path()))
      if (is_export_copy_temp_name(name) || is_backup_part_name(name)) left.push_back(name);
    ASSERT_EQ(left.size(), 1u) << "the killed run left its file";
    ASSERT_EQ(names_if_any(records).size(), 1u) << "and its record";
    const fs::path recorded = folder / left[0];

    // Written beside it first and renamed over it, so that it cannot be given the inode
    // the recorded file frees.
    const struct stat made = file_status(recorded);
    write_old_file(folder / "incoming", users_bytes(left[0]));
    fs::rename(folder / "incoming", recorded);
    const struct stat users = file_status(recorded);
    ASSERT_TRUE(users.st_dev != made.st_dev || users.st_ino != made.st_ino);

    c.tidying(folder.path());
    EXPECT_TRUE(fs::is_regular_file(recorded)) << "the user's file was removed";
    if (fs::is_regular_file(recorded)) {
      EXPECT_EQ(read_file(recorded), users_bytes(left[0]));
    }
    EXPECT_EQ(names_if_any(records), std::set<std::string>{}) << "a record outlives its file";
  }
}

TEST_F(AbandonedWork, AKilledCopyToAReaderIsRemovedWithItsWorkingFolderByTheNextCopy) {
  TempFolder drive;
  std::vector<BookRecord> books = {stored_book("Emma")};
  Kind kind{
      .what = "reader",
      .folder = drive / "Books",
      .killed_run =
          [&] {
            (void)copy_books_to_reader(books, drive.path(), [](const fs::path&) {
              ::kill(::getpid(), SIGKILL);
              return 0;
            });
          },
      .next_run =
          [&] {
            auto report = copy_books_to_reader(books, drive.path());
            ASSERT_TRUE(report.ok()) << report.error().display();
            EXPECT_EQ(report->copied, 1u);
          },
      .live = {".kesta-" + new_uuid_v4() + ".part"},
      .foreign = {".kesta-" + new_uuid_v4() + ".partial", ".kesta-notauuid.part", "Emma.epub"},
      .linked = ".kesta-" + new_uuid_v4() + ".part",
      .lookalikes = {},
      .leftover = [](const std::string& name) { return name.starts_with(".kesta-") && name.ends_with(".part"); },
  };
  check(kind, SIGKILL);
  // The killed run's working folder, with its copy of the book, is gone too.
  EXPECT_EQ(names_if_any(cache_ / "Kesta"), std::set<std::string>{});
  EXPECT_EQ(names_if_any(runtime_.path()), std::set<std::string>{});
}

}  // namespace
}  // namespace kesta::test
