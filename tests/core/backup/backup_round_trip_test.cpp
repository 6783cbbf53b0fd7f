/*
 * Backs libraries up to ZIP archives, restores them into other libraries and compares the two
 * through library_view. The fault tests damage the library or the archive between those steps, or
 * pass writers that fail through the options, then check the messages and what is left on disk.
 * Trouble with one book becomes a line in the report's problems and the run goes on, while a full
 * disk or an unusable destination ends the run with an error. Several tests shell out to zip,
 * unzip and python3, so these must be installed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/backup/collect_backup.h"
#include "core/calibre/calibre_import.h"
#include "core/backup/open_backup.h"
#include "core/crypto/sha256.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/filter.h"
#include "core/store/metadata_limits.h"
#include "core/store/series_mark_records.h"
#include "core/zip/zip_reader.h"
#include "tests/support/backup_library.h"
#include "tests/support/calibre_library.h"
#include "tests/support/test_images.h"

namespace kesta::test {
namespace {

// The tests pick these books by index, so their order matters. Books 0 and 2 have covers. Books 1
// and 2 share title and author and the last differs from them only in case, so the three compete
// for one file name in the archive. Book 3 has no author and tests the folder used in that case.
const std::vector<LibraryBook> kBooks = {
    {"Środa w Zürich", {"José Saramago"}, true},
    {"T", {"A"}, false},
    {"T", {"A"}, true},
    {"Nobody's Book", {}, false},
    {"t", {"a"}, false, 70000},
};

// Lists the names in the order the reader gives them. An archive that cannot be opened yields one
// element holding the error, so a failed comparison prints the reason.
std::vector<std::string> entry_names(const std::filesystem::path& archive) {
  auto reader = zip::ZipReader::open(archive);
  std::vector<std::string> names;
  if (!reader.ok()) return {"unreadable: " + reader.error().display()};
  for (const zip::ZipEntry& entry : reader->entries()) names.push_back(entry.name);
  return names;
}

TEST(BackupRoundTrip, ARestoredLibraryEqualsTheOneBackedUpAndASecondRestoreAddsNothing) {
  TempLibrary source;
  std::vector<std::int64_t> ids = fill_library(source, kBooks);
  mark_library(source, ids);
  TempFolder out;
  std::vector<std::string> events;
  BackupReport report;
  {
    auto made = back_up(source.library(), out / "library.zip", &events);
    ASSERT_TRUE(made.ok()) << made.error().display();
    report = *made;
  }
  EXPECT_EQ(report.books, 5u);
  EXPECT_EQ(report.problems, std::vector<std::string>{});
  // The reported size is that of the finished archive on disk, with the manifest and the ZIP's own
  // directory included, not the sum of the books.
  EXPECT_EQ(report.bytes, std::filesystem::file_size(out / "library.zip"));
  EXPECT_EQ(foreign_tools_check(out / "library.zip"), "");
  // Two covers and five files: 7 entries, an event before each and one at the end.
  EXPECT_EQ(events, (std::vector<std::string>{"0/7", "1/7", "2/7", "3/7", "4/7", "5/7", "6/7", "7/7"}));
  std::vector<std::string> names = entry_names(out / "library.zip");
  // The manifest is one more entry than the progress events count: 5 files and 2 covers make 7,
  // and the manifest makes 8. It is written last, as the check of names[7] shows.
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "Books/José Saramago/Środa w Zürich.epub");
  EXPECT_TRUE(names[1].starts_with("Covers/")) << names[1];
  EXPECT_EQ(names[2], "Books/A/T.epub");
  EXPECT_EQ(names[3], "Books/A/T (2).epub");
  EXPECT_EQ(names[5], "Books/Unknown author/Nobody's Book.epub");
  // Numbering ignores case: after "A/T" and "A/T (2)" the book "t" by "a" becomes number 3,
  // although its folder is spelt differently. Unpacked where case does not count, the three files
  // still do not overwrite each other.
  EXPECT_EQ(names[6], "Books/a/t (3).epub");
  EXPECT_EQ(names[7], "kesta-backup.json");
  // No temporary archive stays beside the backup.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()), 1);

  TempLibrary target;
  // The same list collected the backup's events, so it must be emptied before the restore adds its
  // own.
  events.clear();
  auto restored = restore(target.library(), out / "library.zip", &events);
  ASSERT_TRUE(restored.ok()) << restored.error().display();
  EXPECT_EQ(restored->added, 5u);
  EXPECT_EQ(restored->existing, 0u);
  EXPECT_EQ(restored->problems, std::vector<std::string>{});
  // A restore counts books where the backup counted entries, so the same library gives 5 steps
  // here and 7 there.
  EXPECT_EQ(events, (std::vector<std::string>{"0/5", "1/5", "2/5", "3/5", "4/5", "5/5"}));
  EXPECT_EQ(library_view(target.library()), library_view(source.library()));

  auto again = restore(target.library(), out / "library.zip");
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again->added, 0u);
  EXPECT_EQ(again->existing, 5u);
  EXPECT_EQ(library_view(target.library()), library_view(source.library()));
  // Counting the file rows as well shows that the second restore did not attach another copy of a
  // file to a book it had recognised.
  EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM files"), 5);
}

// The same round trip for books that came in through the Calibre import, with a collection and a
// series mark added so that the backup carries more than the import produced.
TEST(BackupRoundTrip, ALibraryImportedFromCalibreComesBackWhole) {
  TempLibrary source;
  auto imported = calibre::import_calibre_library(source.library(), shared_calibre_library().string(),
                                                  [](std::uint64_t, std::uint64_t) {});
  ASSERT_TRUE(imported.ok()) << imported.error().display();
  std::vector<std::int64_t> ids;
  auto books = select_books(source.library(), Filter{});
  ASSERT_TRUE(books.ok());
  for (const BookRecord& book : *books) ids.push_back(book.id);
  // Guards the use of ids[0] below and makes sure the imported library is not nearly empty, in
  // which case equal views would prove little.
  ASSERT_GE(ids.size(), 3u);
  std::int64_t shelf = insert_collection(source.library(), "Wiedźmin");
  add_to_collection(source.library(), shelf, ids[0]);
  ASSERT_TRUE(write_series_mark(source.library(), SeriesMark{"Saga", true, ReadingStatus::finished}).ok());
  TempFolder out;
  auto made = back_up(source.library(), out / "calibre.zip");
  ASSERT_TRUE(made.ok()) << made.error().display();
  EXPECT_EQ(foreign_tools_check(out / "calibre.zip"), "");
  EXPECT_EQ(made->problems, std::vector<std::string>{});
  TempLibrary target;
  auto report = restore(target.library(), out / "calibre.zip");
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->problems, std::vector<std::string>{});
  EXPECT_EQ(library_view(target.library()), library_view(source.library()));
  // Two views that both lacked covers would also be equal, so this makes sure the source had at
  // least one to carry.
  EXPECT_NE(library_view(source.library()).find("\"cover\": \""), std::string::npos) << "covers came along";
}

// A restore into a library with data of its own fills gaps and adds what is new, but where both
// sides hold a value the library's own one stays.
TEST(BackupRoundTrip, ALibraryHoldingHalfTheBooksMergesWithoutLosingItsOwnValues) {
  TempLibrary source;
  std::vector<std::int64_t> ids = fill_library(source, kBooks);
  mark_library(source, ids);
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());

  // The target has the first two books, with values of its own, and a "favourites"
  // collection of its own holding the second book.
  TempLibrary target;
  // These ids belong to the target. They need not match the ids of the same books in the source,
  // so the queries below use them and not the source's.
  std::vector<std::int64_t> own = fill_library(target, {kBooks[0], kBooks[1]});
  Library& lib = target.library();
  // Values set here on purpose to compete with the backup's: if the restore overwrote instead of
  // merging, the rating of 2 or the status "finished" would be lost.
  ASSERT_TRUE(update_rating(lib, own[0], 2).ok());
  ASSERT_TRUE(set_star_and_status(lib, own[0], 0, std::string_view("finished")).ok());
  std::int64_t favourites = insert_collection(lib, "favourites");
  add_to_collection(lib, favourites, own[1]);
  ASSERT_TRUE(write_series_mark(lib, SeriesMark{"cidades", false, ReadingStatus::none}).ok());
  // The imports gave these books new uuids; the backup finds them by their files.
  auto report = restore(lib, out / "b.zip");
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->added, 3u);
  EXPECT_EQ(report->existing, 2u);
  EXPECT_EQ(count(lib, "SELECT COUNT(*) FROM books"), 5);
  EXPECT_EQ(text_of(lib, "SELECT CAST(rating AS TEXT) FROM books WHERE id = " + std::to_string(own[0])), "2");
  EXPECT_EQ(text_of(lib, "SELECT status FROM books WHERE id = " + std::to_string(own[0])), "finished");
  // The position the second book lacked came from the backup.
  EXPECT_NE(text_of(lib, "SELECT position FROM books WHERE id = " + std::to_string(own[1])), "");
  // The library's own collection keeps its name and gains only the books added now
  // (book 3 of the backup's Favourites; book 1 was already here).
  EXPECT_EQ(count(lib, "SELECT COUNT(*) FROM collections"), 2);
  EXPECT_EQ(text_of(lib, "SELECT name FROM collections WHERE id = " + std::to_string(favourites)), "favourites");
  // The collection began with the target's second book; one book added from the backup makes 2.
  EXPECT_EQ(count(lib, "SELECT COUNT(*) FROM collection_books WHERE collection_id = " + std::to_string(favourites)), 2);
  // SQLite joins both columns into one string, so starred 0 and status none read "0none". That is
  // the mark written above, still unchanged after the restore.
  EXPECT_EQ(text_of(lib, "SELECT starred || status FROM series_marks WHERE name = 'cidades'"), "0none");
  EXPECT_EQ(count(lib, "SELECT COUNT(*) FROM series_marks"), 2);
}

TEST(BackupRoundTrip, AnArchiveRepackedByInfoZipRestoresTheSameLibrary) {
  TempLibrary source;
  std::vector<std::int64_t> ids = fill_library(source, kBooks);
  mark_library(source, ids);
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  // zip -r walks the folder, so the entries follow the order of the directory and not that of the
  // backup. A restore that relied on the position of an entry, such as the manifest being last,
  // would break here.
  ASSERT_EQ(run_command("cd '" + out.path().string() +
                        "' && mkdir x && cd x && unzip -q ../b.zip && zip -q -r -X ../repacked.zip ."),
            0);
  EXPECT_NE(entry_names(out / "repacked.zip"), entry_names(out / "b.zip"));  // another writer, another order or folders

  TempLibrary target;
  auto report = restore(target.library(), out / "repacked.zip");
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->problems, std::vector<std::string>{});
  EXPECT_EQ(library_view(target.library()), library_view(source.library()));

  // The unpacked folder opened through its manifest restores the same library too.
  TempLibrary loose;
  // The folder x was left by the unzip above, so the book files lie beside the manifest, under the
  // same relative paths as in the archive.
  auto from_folder = restore(loose.library(), out / "x" / "kesta-backup.json");
  ASSERT_TRUE(from_folder.ok()) << from_folder.error().display();
  EXPECT_EQ(library_view(loose.library()), library_view(source.library()));
}

TEST(BackupRoundTrip, ZIP64EntriesWhereAskedPassTheForeignTools) {
  TempLibrary source;
  fill_library(source, kBooks);
  TempFolder out;
  BackupWriteOptions options;
  options.large_file_size = 1;  // every book file in the large form
  ASSERT_TRUE(back_up(source.library(), out / "b.zip", nullptr, options).ok());
  EXPECT_EQ(foreign_tools_check(out / "b.zip"), "");
  auto reader = zip::ZipReader::open(out / "b.zip");
  ASSERT_TRUE(reader.ok());
  auto header = reader->local_header(0);
  ASSERT_TRUE(header.ok());
  // The ZIP64 field has the id 0x0001, stored low byte first as 01 00. The explicit length 2 is
  // needed because the literal contains a zero byte, at which the string would otherwise end.
  EXPECT_EQ(header->extra.substr(0, 2), std::string("\x01\x00", 2)) << "the ZIP64 extra field leads";
  TempLibrary target;
  ASSERT_TRUE(restore(target.library(), out / "b.zip").ok());
  EXPECT_EQ(library_view(target.library()), library_view(source.library()));
}

// Book 0 stays intact, book 1 has its file overwritten, and book 2 loses both its cover and its
// file. The backup must still succeed and replace the old file at the destination.
TEST(BackupFaults, DamagedOrMissingFilesBecomeProblemLinesAndLeaveTheManifest) {
  TempLibrary source;
  std::vector<std::int64_t> ids = fill_library(source, {kBooks[0], kBooks[1], kBooks[2]});
  Library& lib = source.library();
  // The records are read before anything is damaged, since they supply the paths of the files to
  // alter and remove.
  auto first = *book_by_id(lib, ids[0]);
  auto second = *book_by_id(lib, ids[1]);
  auto third = *book_by_id(lib, ids[2]);
  write_file(second->files[0].path, "altered");
  std::filesystem::remove(*third->cover_path);
  std::filesystem::remove(third->files[0].path);
  TempFolder out;
  write_file(out / "b.zip", "the old backup");
  auto report = back_up(lib, out / "b.zip");
  ASSERT_TRUE(report.ok()) << report.error().display();
  // Only a book whose file went into the archive is counted, so 1 of the 3, although all 3 are
  // listed in the manifest checked below.
  EXPECT_EQ(report->books, 1u);
  // Both damaged books are titled "T", so the lines differ only in their reason and follow the
  // order of the books. The missing cover of the third adds no line of its own.
  EXPECT_EQ(report->problems, (std::vector<std::string>{"\"T\": its file in the library is damaged",
                                                        "\"T\": its file is missing from the library"}));
  EXPECT_EQ(foreign_tools_check(out / "b.zip"), "");
  auto opened = open_backup(out / "b.zip");
  ASSERT_TRUE(opened.ok());
  // Books without a usable file keep their place in the manifest with an empty file list, so their
  // metadata is still in the backup.
  ASSERT_EQ(opened->manifest.books.size(), 3u);
  EXPECT_EQ(opened->manifest.books[1].files.size(), 0u);
  EXPECT_EQ(opened->manifest.books[2].files.size(), 0u);
  EXPECT_TRUE(opened->manifest.books[0].cover.has_value());
  EXPECT_FALSE(opened->manifest.books[2].cover.has_value());
  (void)first;
}

TEST(BackupFaults, AFullDiskStopsTheBackupAndKeepsTheOldFile) {
  TempLibrary source;
  fill_library(source, kBooks);
  TempFolder out;
  write_file(out / "b.zip", "the old backup");
  BackupWriteOptions options;
  int entries = 0;
  // Each call raises the count: the first two writers are handed back unchanged, and from the
  // third on every write reports ENOSPC, the system's code for a full disk. The counter is
  // captured by reference, so it must outlive the back_up call.
  options.wrap_entry_writer = [&entries](WriteBytes write) -> WriteBytes {
    ++entries;
    if (entries < 3) return write;
    return [](std::span<const std::uint8_t>) -> CoreResult<void> { return fail(io_error_from_errno(ENOSPC)); };
  };
  auto report = back_up(source.library(), out / "b.zip", nullptr, options);
  ASSERT_FALSE(report.ok());
  // The user is told of the place and what to do, not the system's text.
  EXPECT_EQ(report.error().display(), "There is not enough space left in " + out.path().string() +
                                          ". Free some space there or choose another folder.");
  EXPECT_EQ(read_file(out / "b.zip"), "the old backup");
  // The one entry left in the folder is the old backup, so the half-written archive was removed
  // when the backup failed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()), 1);
}

TEST(BackupFaults, DestinationsInsideTheLibraryOrWithoutANameAreRefusedBeforeWriting) {
  TempLibrary source;
  fill_library(source, {kBooks[1]});
  struct Case {
    std::filesystem::path dest;
    std::string error;
  };
  // Both the library's own folder and a folder below it are refused. A bare "b.zip" gets the same
  // message as "/": the first names no folder and the second no file.
  const Case cases[] = {
      {source / "books" / "b.zip", "That folder belongs to Kesta's library. Choose another one"},
      {source / "b.zip", "That folder belongs to Kesta's library. Choose another one"},
      {"/", "Choose a file name to save to"},
      {"b.zip", "Choose a file name to save to"},
      {"/nonexistent-folder-of-kesta/b.zip",
       "Kesta cannot find the folder /nonexistent-folder-of-kesta. Choose another folder."},
  };
  for (const Case& c : cases) {
    auto report = back_up(source.library(), c.dest);
    ASSERT_FALSE(report.ok()) << c.dest;
    EXPECT_EQ(report.error().display(), c.error) << c.dest;
  }
  // The second case aimed at this path, so a refusal that came after the file was created would
  // show here.
  EXPECT_FALSE(std::filesystem::exists(source / "b.zip"));
}

TEST(BackupFaults, AProcessKilledDuringABackupLeavesNoFileAtTheDestination) {
  TempLibrary source;
  fill_library(source, kBooks);
  TempFolder out;
  // The backup runs in a child process so that it can be killed halfway while the test goes on.
  // SIGKILL cannot be caught and runs no destructors, so no clean-up code can help: the
  // destination has to be untouched up to that moment.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CollectedBackup collected = *collect_backup(source.library(), Json::object());
    (void)write_backup_archive(std::move(collected), out / "b.zip", [](std::uint64_t done, std::uint64_t) {
      // This library gives 7 steps, so at 3 the archive has been started but is far from complete.
      if (done == 3) ::kill(::getpid(), SIGKILL);
    });
    // Reached only if the kill did not happen. The normal exit then fails the WIFSIGNALED check
    // below, and _exit skips the exit handlers the child inherited from the test program.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_FALSE(std::filesystem::exists(out / "b.zip"));
}

TEST(RestoreFaults, AFullDiskAtTheThirdOfFiveBooksSaysTwoCameInAndPlacesNothingHalf) {
  TempLibrary source;
  std::vector<std::int64_t> ids = fill_library(source, kBooks);
  mark_library(source, ids);
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  TempLibrary target;
  RestoreOptions options;
  int files = 0;
  // The first two files are written normally and the third fails. The inner function holds its own
  // copy of write, because it is called after this wrapper has returned and its parameter is gone.
  options.wrap_file_writer = [&files](WriteBytes write) -> WriteBytes {
    if (++files < 3) return write;
    return [write](std::span<const std::uint8_t> bytes) -> CoreResult<void> {
      TRY(write(bytes.subspan(0, bytes.size() / 2)));  // a part gets through before the disk fills
      return fail(io_error_from_errno(ENOSPC));
    };
  };
  std::vector<std::string> events;
  auto report = restore(target.library(), out / "b.zip", &events, options);
  ASSERT_FALSE(report.ok());
  // Told as the library's place, after how many books came in before it; the system's
  // words go to standard error.
  EXPECT_EQ(report.error().display(),
            "The restore stopped after 2 of 5 books had come in. There is not enough space "
            "left in " +
                target.folder().string() + ". Free some space there or choose another folder.");
  EXPECT_EQ(events.back(), "2/5");
  EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM books"), 2);
  // The books already in stay, but the backup's collections are not created when the restore stops
  // early.
  EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM collections"), 0);
  // Only the two restored books' files (and one cover) are on disk, no staging file.
  std::vector<std::string> on_disk;
  // The walk covers the whole tree and takes any regular file, so a staging file left under books
  // would raise the count above 2.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target / "books")) {
    if (entry.is_regular_file()) on_disk.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(on_disk.size(), 2u) << ::testing::PrintToString(on_disk);
}

TEST(RestoreFaults, ATamperedFileInTheArchiveIsDamagedAndPlacesNothing) {
  TempLibrary source;
  fill_library(source, {kBooks[1]});
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  // Change one byte of the stored book inside the archive, with its CRC fixed up by
  // Info-ZIP: unpack, alter, pack again.
  ASSERT_EQ(run_command("cd '" + out.path().string() +
                        "' && mkdir x && cd x && unzip -q ../b.zip && printf X | dd of='Books/A/T.epub' bs=1 seek=100 "
                        "conv=notrunc && zip -q -r ../tampered.zip ."),
            0);
  TempLibrary target;
  auto report = restore(target.library(), out / "tampered.zip");
  // A damaged book does not fail the restore: the result is ok and the damage is told in the
  // problem lines.
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->added, 0u);
  // Two lines for one book: the first for the file that was rejected, the second because no file
  // was left for it. A book without a file is not added, hence the count of 0.
  EXPECT_EQ(report->problems, (std::vector<std::string>{"\"T\": its file in the backup is damaged",
                                                        "\"T\": its file is not in the backup"}));
  EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM books"), 0);
  // Empty folders are allowed to remain; only regular files count as something placed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target / "books")) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

// A backup is outside input: a manifest edited to hold texts no real book has restores
// its books with the texts cut, each noted, and names of collections cut alike.
// A drawn cover whose text cannot be read (put in the folder by hand, say): the backup
// carries it, the restore leaves it out with a problem line that says why and brings the
// book in. One declaring entities is a cover like any other and is restored as it is.
TEST(RestoreFaults, ADrawnCoverWhoseTextCannotBeReadIsNotRestored) {
  // The declaration promises UTF-16 while the text is written in single bytes, so it cannot be
  // decoded as declared.
  const std::string unreadable = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><svg/>";
  for (const std::string& drawing : {unreadable, entity_bomb_svg()}) {
    const bool kept = drawing != unreadable;
    SCOPED_TRACE(kept ? "entities" : "unreadable");
    TempLibrary source;
    std::vector<std::int64_t> ids = fill_library(source, {kBooks[1]});
    // The drawing is put in place directly and the book pointed at it with SQL, which goes round
    // any check an ordinary import would make. The stored path is relative to the library's
    // folder.
    write_file(source / "covers" / "drawn.svg", drawing);
    ASSERT_TRUE(source.conn().execute("UPDATE books SET cover_path = 'covers/drawn.svg' WHERE id = ?1", ids[0]).ok());
    TempFolder out;
    ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
    TempLibrary target;
    auto report = restore(target.library(), out / "b.zip");
    ASSERT_TRUE(report.ok()) << report.error().display();
    if (kept) {
      EXPECT_TRUE(report->problems.empty());
      EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM books WHERE cover_path IS NULL"), 0);
    } else {
      EXPECT_EQ(report->problems,
                std::vector<std::string>{"\"T\": its cover was not restored (Cover drawing's text cannot be read)"});
      EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM books WHERE cover_path IS NULL"), 1);
      // The covers folder may be absent or empty; either way no part of the refused drawing was
      // left behind.
      EXPECT_FALSE(std::filesystem::exists(target / "covers") && !std::filesystem::is_empty(target / "covers"));
    }
  }
}

TEST(RestoreFaults, OverLongTextsOfABackupAreCutAndNoted) {
  TempLibrary source;
  std::vector<std::int64_t> ids = fill_library(source, kBooks);
  mark_library(source, ids);
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  ASSERT_EQ(run_command("cd '" + out.path().string() + "' && mkdir x && cd x && unzip -q ../b.zip"), 0);
  // Pushes each text past its limit: the title from 5,000,000 characters down to 4096, 1200 tags
  // to 1000, the description from 300,000 to 262,144 and the publisher from 5000 to 4096. The
  // control character at the end of the title lies beyond the cut. The collection's name is
  // lengthened too.
  const std::string script =
      "import json,sys\n"
      "p=sys.argv[1]\n"
      "m=json.load(open(p,encoding='utf-8'))\n"
      "b=m['books'][1]['metadata']\n"
      "b['title']='B'*5000000+'\\x01'\n"
      "b['tags']=['t%d'%i for i in range(1200)]\n"
      "b['description']='d'*300000\n"
      "b['publisher']='p'*5000\n"
      "m['collections'][0]['name']='c'*5000\n"
      "json.dump(m,open(p,'w',encoding='utf-8'))\n";
  write_file(out / "edit.py", script);
  ASSERT_EQ(
      run_command("python3 '" + (out / "edit.py").string() + "' '" + (out / "x/kesta-backup.json").string() + "'"), 0);

  TempLibrary target;
  auto report = restore(target.library(), out / "x" / "kesta-backup.json");
  ASSERT_TRUE(report.ok()) << report.error().display();
  const std::string cut_title(4096, 'B');
  // One line covers all four cuts in the book, and it quotes the title as already cut, not the 5
  // million characters of the manifest. The collection's shortened name gets no line.
  EXPECT_EQ(
      report->problems,
      std::vector<std::string>{"\"" + cut_title + "\": some of its metadata was longer than Kesta keeps and was cut"});
  auto books = select_books(target.library(), Filter{});
  ASSERT_TRUE(books.ok());
  const BookRecord* big = nullptr;
  for (const BookRecord& book : *books)
    if (book.metadata.title == cut_title) big = &book;
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->metadata.tags.size(), 1000u);
  EXPECT_EQ(big->metadata.description, std::string(256 * 1024, 'd'));
  EXPECT_EQ(big->metadata.publisher, std::string(4096, 'p'));
  // length of a text counts characters in SQLite; the cast to BLOB makes it count bytes, the unit
  // of the limit. MAX picks the longest name, which is the edited one.
  EXPECT_EQ(test::text_of(target.library(), "SELECT CAST(MAX(length(CAST(name AS BLOB))) AS TEXT) FROM collections"),
            "4096");
}

// A backup made by an older Kesta, before the limits, may hold a book whose record alone
// is larger than any one record the reader takes whole (here 17 MiB of description and
// 100,000 tags): the other books come back as they were, that one cut to the limits,
// with its note.
TEST(RestoreFaults, AnOlderBackupWithOneHugeBookRestoresEveryBookThatOneCut) {
  TempLibrary source;
  std::vector<std::int64_t> ids = fill_library(source, kBooks);
  mark_library(source, ids);
  TempFolder out;
  ASSERT_TRUE(back_up(source.library(), out / "b.zip").ok());
  ASSERT_EQ(run_command("cd '" + out.path().string() + "' && mkdir x && cd x && unzip -q ../b.zip"), 0);
  // The repeated piece is 36 bytes in UTF-8, so 600,000 of them make 21.6 million bytes. It mixes
  // characters of one, two and four bytes with quotes, a backslash and a newline, so a cut may
  // fall inside a character or an escape. With the path alone the script writes plain UTF-8; any
  // further argument makes sys.argv longer than 2 and turns on ASCII escapes.
  const std::string script =
      "import json,sys\n"
      "p=sys.argv[1]\n"
      "m=json.load(open(p,encoding='utf-8'))\n"
      "b=[x for x in m['books'] if x['metadata']['title']==\"Nobody's Book\"][0]['metadata']\n"
      "b['description']='Zażółć \"gęślą\" jaźń \\\\ \\U0001F600\\n'*600000\n"
      "b['tags']=['tag-%06d'%i for i in range(100000)]\n"
      "b['publisher']='p'*5000\n"
      "json.dump(m,open(p,'w',encoding='utf-8'),ensure_ascii=(len(sys.argv)>2))\n";
  write_file(out / "edit.py", script);
  ASSERT_EQ(
      run_command("python3 '" + (out / "edit.py").string() + "' '" + (out / "x/kesta-backup.json").string() + "'"), 0);
  // zip runs inside x, so the entry names begin at "Books/" and the manifest is at the top, as in
  // the original archive.
  ASSERT_EQ(run_command("cd '" + (out / "x").string() + "' && zip -q -r ../older.zip ."), 0);
  // The same once more with every character past ASCII written as an escape, as other
  // JSON writers do: the cut falls between the two halves of an escaped emoji too.
  ASSERT_EQ(run_command("cd '" + out.path().string() + "' && mkdir y && cd y && unzip -q ../b.zip"), 0);
  ASSERT_EQ(run_command("python3 '" + (out / "edit.py").string() + "' '" + (out / "y/kesta-backup.json").string() +
                        "' ascii"),
            0);
  ASSERT_EQ(run_command("cd '" + (out / "y").string() + "' && zip -q -r ../escaped.zip ."), 0);

  // The same text as the script's piece after Python has read its escapes, with the emoji spelt as
  // its four UTF-8 bytes.
  std::string unit = "Zażółć \"gęślą\" jaźń \\ \xF0\x9F\x98\x80\n";
  // Expected text: repeating the piece until it passes the limit is enough, since whatever lies
  // beyond the cut cannot affect the result.
  std::string long_description;
  while (long_description.size() <= kMaxDescriptionBytes + unit.size()) long_description += unit;
  for (const char* archive : {"older.zip", "escaped.zip"}) {
    SCOPED_TRACE(archive);
    // Makes sure the edit really produced a huge manifest; with a small one the test would pass
    // without trying the case it is meant for.
    ASSERT_GT(std::filesystem::file_size(out / "x" / "kesta-backup.json"), 17u * 1024 * 1024);
    TempLibrary target;
    auto report = restore(target.library(), out / archive);
    ASSERT_TRUE(report.ok()) << report.error().display();
    EXPECT_EQ(report->added, 5u);
    EXPECT_EQ(report->problems, std::vector<std::string>{
                                    "\"Nobody's Book\": some of its metadata was longer than Kesta keeps and was cut"});
    auto books = select_books(target.library(), Filter{});
    ASSERT_TRUE(books.ok());
    ASSERT_EQ(books->size(), 5u);
    int cut = 0;
    for (const BookRecord& book : *books) {
      // The cut book is recognised by its long description. The others have a short one or none,
      // and their few tags show that the huge list did not spill over to a neighbour.
      if (!book.metadata.description || book.metadata.description->size() < 1000) {
        EXPECT_LT(book.metadata.tags.size(), 10u) << book.metadata.title;
        continue;
      }
      ++cut;
      EXPECT_EQ(book.metadata.description, cut_text(long_description, kMaxDescriptionBytes));
      ASSERT_EQ(book.metadata.tags.size(), kMaxListEntries);
      EXPECT_EQ(book.metadata.tags.front(), "tag-000000");
      // The first 1000 of the 100,000 tags are kept in their order, numbers 0 to 999.
      EXPECT_EQ(book.metadata.tags.back(), "tag-000999");
      EXPECT_EQ(book.metadata.publisher, std::string(kMaxNameBytes, 'p'));
    }
    // Exactly one book may have been cut. A 0 would mean that the huge description was lost and
    // the checks inside the loop never ran.
    EXPECT_EQ(cut, 1);
    // Everything else of the library came back as it was backed up.
    EXPECT_EQ(count(target.library(), "SELECT COUNT(*) FROM files"), 5);
  }
}

}  // namespace
}  // namespace kesta::test
