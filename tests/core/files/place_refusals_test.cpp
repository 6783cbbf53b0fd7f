// A backup or an export whose place refuses it (a full disk, a disk that is only read, a
// folder the user may not write in, a destination that is a link to nothing or one of a
// circle of links) answers a sentence of the program's own naming the place and what to
// do, never the system's text, which goes to standard error; and nothing is left beside
// the destination. The disks are real tmpfs mounts in a private mount namespace of a
// child process; the refused permission is a folder the child may only read (as root,
// with its power over files it may not write dropped first).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/backup/collect_backup.h"
#include "core/backup/write_backup.h"
#include "core/export/export_books.h"
#include "core/export/export_destination.h"
#include "core/files/staged_file.h"
#include "core/store/import_file.h"
#include "tests/app/scoped_env.h"
#include "tests/support/backup_library.h"
#include "tests/support/small_disk.h"
#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_under(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Letters that do not compress, so that a file's size on disk is what was asked for.
std::string noise(std::size_t size) {
  std::string bytes(size, ' ');
  std::uint32_t state = 777;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return bytes;
}

// Root writes anywhere; a user may not write in a folder of mode 0555. The child drops
// the capabilities that let root pass over a file's mode, and is then refused as a user.
void write_as_a_user() {
  if (::geteuid() != 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
    data[capability / 32].effective &= ~(1u << (capability % 32));
  ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

// What each refusal says of the folder `place`, as the page receives it.
std::string full(const fs::path& place) {
  return "There is not enough space left in " + place.string() + ". Free some space there or choose another folder.";
}
std::string not_allowed(const fs::path& place) {
  return "Kesta is not allowed to write in " + place.string() + ". Choose another folder or allow writing there.";
}
std::string only_read(const fs::path& place) {
  return place.string() + " can only be read, not written. Choose another folder.";
}

class PlaceRefusals : public ::testing::Test {
 protected:
  PlaceRefusals() { env_.set("XDG_STATE_HOME", state_.path().string()); }

  BookRecord stored_book(const std::string& title) {
    BookRecord record;
    record.id = ++next_id_;
    record.metadata.title = title;
    record.metadata.authors = {"Writer"};
    FileRecord file;
    file.id = record.id;
    file.format = FileFormat::epub;
    file.protection = Protection::none;
    file.path = (sources_ / (title + ".epub")).string();
    write_file(file.path, small_epub_bytes({.title = title, .body = noise(300000)}));
    record.files.push_back(file);
    return record;
  }

  TempFolder sources_;
  TempFolder state_;
  ScopedEnv env_;
  std::int64_t next_id_ = 0;
};

TEST_F(PlaceRefusals, ABackupOrAnExportThePlaceRefusesAnswersASentenceAndLeavesNothing) {
  const std::vector<BookRecord> books = {stored_book("Emma"), stored_book("Persuasion")};
  TempLibrary library;
  for (const BookRecord& book : books) ASSERT_TRUE(add_book_file(library.library(), book.files[0].path).ok());
  TempFolder disk;
  TempFolder logs;
  const fs::path out = disk / "out";

  const struct {
    const char* what;
    std::function<void()> narrow;  // in the child, on the mounted disk
    std::function<std::string(const fs::path&)> sentence;
    const char* system_text;  // what standard error carries
  } places[] = {
      {"a full disk", [&] { fill_disk(disk / "filler", 0); }, full, "No space left on device (os error 28)"},
      {"a disk with room for half a book", [&] { fill_disk(disk / "filler", 150000); }, full,
       "No space left on device (os error 28)"},
      {"a folder the user may only read",
       [&] {
         ASSERT_EQ(::chmod(out.c_str(), 0555), 0);
         write_as_a_user();
       },
       not_allowed, "Permission denied (os error 13)"},
      {"a disk that is only read",
       [&] { ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0); },
       only_read, "Read-only file system (os error 30)"},
  };
  const struct {
    const char* what;
    std::function<std::string(CollectedBackup&)> refusal;  // in the child: the sentence answered
  } works[] = {
      {"backup",
       [&](CollectedBackup& collected) {
         auto written = write_backup_archive(std::move(collected), out / "Kesta.zip", {});
         return written.ok() ? std::string("written") : written.error().display();
       }},
      {"export of books",
       [&](CollectedBackup&) {
         ExportReport report = export_books_into(books, out);
         return report.problems.empty() ? std::string("written") : report.problems.back();
       }},
      {"export of one file",
       [&](CollectedBackup&) {
         auto copied = export_file_to(books[0], books[0].files[0], out / "Emma.epub", library.folder());
         return copied.ok() ? std::string("written") : copied.error().display();
       }},
  };
  for (const auto& place : places) {
    for (const auto& work : works) {
      SCOPED_TRACE(std::string(work.what) + " on " + place.what);
      const fs::path log = logs / "stderr";
      // Collected here: the library's connection is not used across the fork.
      auto collected = collect_backup(library.library(), Json::object());
      ASSERT_TRUE(collected.ok());
      const int status = on_small_disk(disk.path(), "2m", [&] {
        fs::create_directories(out);
        place.narrow();
        if (::testing::Test::HasFatalFailure()) return;
        const std::set<std::string> before = names_under(out);
        std::FILE* errors = std::freopen(log.c_str(), "w", stderr);
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ(work.refusal(*collected), place.sentence(out));
        std::fflush(stderr);
        EXPECT_EQ(names_under(out), before) << "something was left beside the destination";
      });
      if (status == kNoPrivateDisk) GTEST_SKIP() << "no private tmpfs can be mounted here";
      EXPECT_EQ(status, 0);
      EXPECT_NE(read_file(log).find(place.system_text), std::string::npos) << read_file(log);
    }
  }
}

TEST_F(PlaceRefusals, ADestinationThatIsALinkLeadingNowhereIsNamedAsSuch) {
  TempLibrary library;
  fill_library(library, {{"Emma", {"Austen"}, false, 0}});
  const BookRecord book = stored_book("Emma");
  TempFolder out;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* sentence;
  } links[] = {
      {"a link to nothing", [&](const fs::path& at) { fs::create_symlink(out / "nothing-here", at); },
       " is a link to something that does not exist. Remove the link or choose another name."},
      {"a circle of links",
       [&](const fs::path& at) {
         fs::create_symlink(at.string() + ".other", at);
         fs::create_symlink(at, at.string() + ".other");
       },
       " is a link that leads round in a circle. Remove the link or choose another name."},
  };
  int n = 0;
  for (const auto& link : links) {
    SCOPED_TRACE(link.what);
    const fs::path backup = out / ("backup-" + std::to_string(n) + ".zip");
    const fs::path copy = out / ("copy-" + std::to_string(n++) + ".epub");
    link.make(backup);
    link.make(copy);
    const std::set<std::string> before = names_under(out.path());
    auto written = back_up(library.library(), backup);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().display(), backup.string() + link.sentence);
    auto copied = export_file_to(book, book.files[0], copy, library.folder());
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().display(), copy.string() + link.sentence);
    EXPECT_EQ(names_under(out.path()), before);
    EXPECT_TRUE(fs::is_symlink(backup) && fs::is_symlink(copy));
  }
}

}  // namespace
}  // namespace kesta::test
