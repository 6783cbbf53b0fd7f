// A backup entry that cannot be read says why: an entry whose bytes fail its own checks
// (CRC, size, digest) is "damaged", one of a form Kesta does not read (another
// compression method, encryption) is an archive error, a failure of the system an io
// error. Archives rewritten by Python's zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/backup/open_backup.h"
#include "core/backup/restore_backup.h"
#include "tests/support/backup_library.h"
#include "tests/support/bounded_run.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;
using test::run_bounded;

// Copies the archive entry by entry with Python's zipfile; the book entries as `how`
// says: "bzip2" or "lzma" compressed, "encrypted" (stored, with the encryption flag
// set in both headers), "crc" (stored, one byte of the data changed afterwards),
// "folder" (unpacked into a folder beside the archive, the book a folder in its place).
const char* const kRewrite = R"py(
import struct, sys, zipfile, os
src, dst, how = sys.argv[1:4]
methods = {"bzip2": zipfile.ZIP_BZIP2, "lzma": zipfile.ZIP_LZMA}
book = lambda name: name.startswith("Books/")
with zipfile.ZipFile(src) as zin:
    if how == "folder":
        zin.extractall(dst)
        for name in zin.namelist():
            if book(name):
                os.remove(os.path.join(dst, name))
                os.mkdir(os.path.join(dst, name))
        sys.exit(0)
    with zipfile.ZipFile(dst, "w") as zout:
        for info in zin.infolist():
            method = methods.get(how, zipfile.ZIP_STORED) if book(info.filename) else zipfile.ZIP_STORED
            zout.writestr(info.filename, zin.read(info.filename), compress_type=method)
data = bytearray(open(dst, "rb").read())
with zipfile.ZipFile(dst) as z:
    for info in z.infolist():
        if not book(info.filename):
            continue
        local = info.header_offset
        if how == "encrypted":
            data[local + 6] |= 1
        if how == "crc":
            names, extra = struct.unpack("<HH", data[local + 26:local + 30])
            data[local + 30 + names + extra + 40] ^= 0xFF
if how == "encrypted":
    at = 0
    while (at := data.find(b"PK\x01\x02", at)) >= 0:
        length = struct.unpack("<H", data[at + 28:at + 30])[0]
        if book(bytes(data[at + 46:at + 46 + length]).decode()):
            data[at + 8] |= 1
        at += 46
open(dst, "wb").write(data)
)py";

TEST(RestoreReadFailures, EachFailureToReadAnEntryGivesItsOwnCause) {
  TempLibrary source;
  fill_library(source, {{"T", {"A"}, false, 3000}});
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  test::write_file(out / "rewrite.py", kRewrite);

  struct Row {
    const char* how;
    std::string problem;
  };
  const Row rows[] = {
      {"bzip2", "\"T\": archive error: unsupported Zip archive: Compression method not supported"},
      {"lzma", "\"T\": archive error: unsupported Zip archive: Compression method not supported"},
      {"encrypted", "\"T\": archive error: unsupported Zip archive: Password required to decrypt file"},
      {"folder", "\"T\": " + (out / "folder.zip/Books").string() + "/"},
      {"crc", "\"T\": its file in the backup is damaged"},
  };
  for (const Row& row : rows) {
    fs::path rewritten = out / (std::string(row.how) + ".zip");
    ASSERT_EQ(run_command("python3 '" + (out / "rewrite.py").string() + "' '" + (out / "b.zip").string() + "' '" +
                          rewritten.string() + "' " + row.how),
              0)
        << row.how;
    fs::path restored_from = std::string(row.how) == "folder" ? rewritten / "kesta-backup.json" : rewritten;
    TempLibrary target;
    auto report = restore(target.library(), restored_from);
    ASSERT_TRUE(report.ok()) << row.how << ": " << report.error().display();
    ASSERT_EQ(report->problems.size(), 2u) << row.how;
    // A folder's problem names the folder, whose name is the book's file name.
    if (std::string(row.how) == "folder")
      EXPECT_TRUE(report->problems[0].starts_with(row.problem) &&
                  report->problems[0].ends_with(" is not a regular file"))
          << report->problems[0];
    else
      EXPECT_EQ(report->problems[0], row.problem) << row.how;
    EXPECT_EQ(report->problems[1], "\"T\": its file is not in the backup") << row.how;
    EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM books"), 0) << row.how;
  }
}

TEST(RestoreReadFailures, ALooseBackupsManifestOrBookThatIsAFifoIsRefusedAtOnce) {
  TempLibrary source;
  fill_library(source, {{"T", {"A"}, false, 3000}});
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  test::write_file(out / "rewrite.py", kRewrite);
  const fs::path loose = out / "loose";
  ASSERT_EQ(run_command("python3 '" + (out / "rewrite.py").string() + "' '" + (out / "b.zip").string() + "' '" +
                        loose.string() + "' folder"),
            0);
  // The book's files, folders after the rewrite, become FIFOs.
  std::vector<fs::path> books;
  for (const auto& entry : fs::recursive_directory_iterator(loose / "Books"))
    if (entry.is_directory() && fs::is_empty(entry.path())) books.push_back(entry.path());
  ASSERT_FALSE(books.empty());
  for (const fs::path& book : books) {
    fs::remove(book);
    ASSERT_EQ(::mkfifo(book.c_str(), 0600), 0);
  }
  ASSERT_EQ(::mkfifo((out / "fifo.json").c_str(), 0600), 0);

  TempLibrary target;
  run_bounded("restoring from a FIFO named as a manifest", [&] {
    auto refused = restore(target.library(), out / "fifo.json");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), (out / "fifo.json").string() + " is not a regular file");
  });
  run_bounded("restoring a loose backup whose book is a FIFO", [&] {
    auto report = restore(target.library(), loose / "kesta-backup.json");
    ASSERT_TRUE(report.ok()) << report.error().display();
    ASSERT_EQ(report->problems.size(), 2u);
    EXPECT_TRUE(report->problems[0].starts_with("\"T\": " + (loose / "Books").string()) &&
                report->problems[0].ends_with(" is not a regular file"))
        << report->problems[0];
    EXPECT_EQ(report->problems[1], "\"T\": its file is not in the backup");
  });
  EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM books"), 0);
}

TEST(RestoreReadFailures, AnArchiveCutShortAfterItWasOpenedIsAnArchiveErrorNotDamage) {
  TempLibrary source;
  fill_library(source, {{"T", {"A"}, false, 3000}});
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  auto backup = open_backup(out / "b.zip");
  ASSERT_TRUE(backup.ok()) << backup.error().display();
  ASSERT_EQ(::truncate((out / "b.zip").c_str(), 100), 0);
  TempLibrary target;
  std::vector<std::string> problems;
  auto restored = restore_backup(target.library(), *backup, backup->manifest.books.at(0), sync::SyncLog{}, problems);
  ASSERT_FALSE(restored.ok());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with("\"T\": archive error: invalid Zip archive: ")) << problems[0];
}

}  // namespace
}  // namespace kesta::test
