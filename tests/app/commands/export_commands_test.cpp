// export_books, export_file, library_info and show_library_folder through the program's
// dispatcher, on a real library with real book files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/epub/container.h"
#include "core/epub/entry_text.h"
#include "core/epub/opf_metadata.h"
#include "core/zip/zip_reader.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/app/scoped_env.h"
#include "tests/support/bounded_run.h"
#include "tests/support/eventually.h"
#include "tests/support/folder_names.h"
#include "tests/support/not_files.h"
#include "tests/support/small_epub.h"

namespace kesta::app::test {
namespace {

// Appended to the destination's full path to form the expected refusal of a link whose target is
// missing.
constexpr const char* kLeadsNowhere =
    " is a link to something that does not exist. Remove the link or choose another name.";

namespace fs = std::filesystem;
using kesta::test::names_in;
using kesta::test::read_file;
using kesta::test::TempFolder;
using kesta::test::write_file;

// Reads the title stored inside an EPUB, going from its container to the package file and its
// metadata. A file that is no archive gives a text that matches no expected title, so the check
// fails readably. The later steps are dereferenced unchecked, so call this only where a complete
// EPUB is expected.
std::string package_title(const fs::path& epub) {
  auto archive = zip::ZipReader::open(epub);
  if (!archive.ok()) return "not an archive";
  auto package_path = epub::read_container(*archive);
  auto text = epub::read_text_entry(*archive, *package_path);
  return epub::parse_opf_metadata(*text)->title;
}

// Exports go to out_, a folder of its own outside the library, because the commands refuse
// destinations inside the library.
class ExportCommandsTest : public LibraryCommandsTest {
 protected:
  // A stored file of the book under books/, as import writes it.
  std::int64_t stored_file(std::int64_t book_id, std::string_view content, std::string extension = "epub",
                           std::string protection = "none", std::string format = "") {
    // Keeps stored paths apart across all tests of the process: the 12th call writes
    // books/02/file12.epub.
    static int counter = 0;
    ++counter;
    // The extension is part of the file name and the format is what the database records. They are
    // separate so that a test can make them differ, as with "PDF" and pdf. An empty extension
    // leaves out the dot as well.
    std::string stored = "books/0" + std::to_string(counter % 10) + "/file" + std::to_string(counter) +
                         (extension.empty() ? "" : "." + extension);
    write_file(folder_ / stored, content);
    // Returns the file's id. Unlike the path, the recorded size is taken from the content, so it
    // matches the bytes on disk.
    return with_library([&](Library& library) {
      return kesta::test::insert_file(library, book_id,
                                      {.format = format.empty() ? "epub" : format,
                                       .protection = protection,
                                       .path = stored,
                                       .size = static_cast<std::int64_t>(content.size())});
    });
  }

  // The default title differs from the titles the tests give their books, so an exported EPUB that
  // carries the library's title must have been rewritten on the way out.
  std::string epub_bytes(const std::string& title = "Inside Title") {
    return kesta::test::small_epub_bytes({.title = title, .authors = {"Someone"}});
  }

  TempFolder out_;
};

TEST_F(ExportCommandsTest, NamesFilesAfterTitleAndFirstAuthorAndNeverOverwrites) {
  // The book has two authors, but the exported names below carry only the first.
  std::int64_t two_files = book("T", {"A", "B"});
  stored_file(two_files, epub_bytes());
  stored_file(two_files, epub_bytes("Second"));
  std::int64_t no_author = book("Only: Title");
  std::string pdf = "%PDF-1.4 not really";
  // The stored extension is in capitals and the title holds a colon. The export is named "Only-
  // Title.pdf", with the extension in small letters and the colon replaced.
  stored_file(no_author, pdf, "PDF", "none", "pdf");
  // Already in the folder: a file and a folder under the first two names.
  write_file(out_ / "T - A.epub", "an earlier export");
  // A folder takes up a name just as a file does, so the first free name is "T - A (3).epub".
  fs::create_directories(out_ / "T - A (2).epub");

  // The repeated id is not dropped: two files, one file and two files again make 5, and the EPUBs
  // take the numbers (3) to (6).
  Answer answer = call("export_books", {{"ids", {two_files, no_author, two_files}}, {"folder", out_.path().string()}});
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.json(), Json::parse(R"({"files":5,"problems":[],"notes":[]})"));
  EXPECT_EQ(names_in(out_.path()),
            (std::vector<std::string>{"Only- Title.pdf", "T - A (2).epub", "T - A (3).epub", "T - A (4).epub",
                                      "T - A (5).epub", "T - A (6).epub", "T - A.epub"}));
  EXPECT_EQ(read_file(out_ / "T - A.epub"), "an earlier export");
  EXPECT_TRUE(fs::is_directory(out_ / "T - A (2).epub"));
  EXPECT_EQ(read_file(out_ / "Only- Title.pdf"), pdf);
  // Each EPUB carries the library's title.
  for (const char* name : {"T - A (3).epub", "T - A (4).epub", "T - A (5).epub", "T - A (6).epub"})
    EXPECT_EQ(package_title(out_ / name), "T") << name;
  // Exporting changes nothing in the library, so there is nothing to synchronise.
  EXPECT_FALSE(sync_woken());
}

TEST_F(ExportCommandsTest, CopiesProtectedFilesAsTheyAreAndReportsMissingOnes) {
  std::int64_t id = book("Locked", {"Ann"});
  // The title inside is "Inside" and not the library's, so the comparison of bytes below fails if
  // a protected file is rewritten like other EPUBs.
  std::string locked = kesta::test::small_epub_bytes({.title = "Inside", .drm = true});
  stored_file(id, locked, "epub", "drm");
  // The database row stays while the file is deleted, which is how a file lost from the library
  // folder looks to the export.
  std::int64_t gone = stored_file(id, "soon gone");
  fs::remove(folder_ / text_of("SELECT path FROM files WHERE id = " + std::to_string(gone)));
  stored_file(id, "plain text", "TXT", "none", "txt");
  std::int64_t odd = book("Odd");
  // Neither the name nor the format gives an extension here, and the export falls back to ".bin".
  stored_file(odd, "no extension", "", "none", "unknown");

  Answer answer = call("export_books", {{"ids", {id, odd}}, {"folder", out_.path().string()}});
  ASSERT_TRUE(answer.ok) << answer;
  // Four files were added and one is missing. The missing one becomes a problem in the answer and
  // does not stop the others.
  EXPECT_EQ(answer.json()["files"], 3);
  // The raw string needs the delimiter j because the message itself contains a closing bracket
  // followed by a quote, which would end a plain R"( string.
  EXPECT_EQ(answer.json()["problems"],
            Json::parse(R"j(["\"Locked\" (epub): No such file or directory (os error 2)"])j"));
  EXPECT_EQ(read_file(out_ / "Locked - Ann.epub"), locked);
  EXPECT_EQ(read_file(out_ / "Locked - Ann.txt"), "plain text");
  EXPECT_EQ(read_file(out_ / "Odd.bin"), "no extension");
  EXPECT_EQ(names_in(out_.path()).size(), 3u);  // nothing half-written left behind
}

TEST_F(ExportCommandsTest, ExportsManyBooksOfOneNameEachUnderItsOwnName) {
  // More books than are flushed together, all under one name, one of them without its
  // file: every other one is written once, under the next free name, in order.
  std::vector<std::int64_t> ids;
  // Each EPUB has its own title inside, "Inside 1" to "Inside 70", while the library calls them
  // all "Same". The check at the end thus proves that each exported copy was rewritten.
  for (int n = 1; n <= 70; ++n) {
    std::int64_t id = book("Same", {"Author"});
    std::int64_t file = stored_file(id, epub_bytes("Inside " + std::to_string(n)));
    // Removed in the middle of the run, not at an end, so that books on both sides of the failure
    // are covered.
    if (n == 33) fs::remove(folder_ / text_of("SELECT path FROM files WHERE id = " + std::to_string(file)));
    ids.push_back(id);
  }
  Answer answer = call("export_books", {{"ids", ids}, {"folder", out_.path().string()}});
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.json()["files"], 69);
  EXPECT_EQ(answer.json()["problems"], Json::parse(R"j(["\"Same\" (epub): No such file or directory (os error 2)"])j"));
  // The missing 33rd file uses up no number. The 69 names are the plain one and (2) to (69),
  // without a gap.
  std::vector<std::string> expected{"Same - Author.epub"};
  for (int n = 2; n <= 69; ++n) expected.push_back("Same - Author (" + std::to_string(n) + ").epub");
  // Built in numeric order but compared with a sorted listing, where "(10)" comes before "(2)" and
  // the plain name comes last, since a blank sorts before a dot.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(out_.path()), expected);  // no staged file left behind
  for (const std::string& name : expected) EXPECT_EQ(package_title(out_ / name), "Same") << name;
}

TEST_F(ExportCommandsTest, WritesNothingForAnUnknownBookOrABadFolder) {
  std::int64_t id = book("T");
  stored_file(id, epub_bytes());
  // The good book comes first in the list, so the empty folder shows that all ids are checked
  // before the first file is written.
  Answer unknown = call("export_books", {{"ids", {id, 999}}, {"folder", out_.path().string()}});
  EXPECT_EQ(unknown.text, "book 999 not found");
  EXPECT_TRUE(names_in(out_.path()).empty());

  Answer missing = call("export_books", {{"ids", {id}}, {"folder", (out_ / "nowhere").string()}});
  EXPECT_EQ(missing.text, "Kesta cannot find the folder " + (out_ / "nowhere").string() + ". Choose another folder.");
  write_file(out_ / "a file", "x");
  // A path that exists but is a file gets the same answer as one that does not exist.
  Answer not_folder = call("export_books", {{"ids", {id}}, {"folder", (out_ / "a file").string()}});
  EXPECT_EQ(not_folder.text, "Kesta cannot find the folder " + (out_ / "a file").string() + ". Choose another folder.");

  // The library folder itself, a folder inside it, and a path that goes up through ".." but still
  // ends inside.
  for (const fs::path& inside : {folder_.path(), folder_ / "books", folder_ / "books" / ".." / "covers"}) {
    Answer refused = call("export_books", {{"ids", {id}}, {"folder", inside.string()}});
    EXPECT_EQ(refused.text, "That folder belongs to Kesta's library. Choose another one") << inside;
  }
  // A sibling whose name only begins like the library folder's is fine.
  fs::path sibling = folder_.path().string() + "2";
  // For a library at /tmp/lib this is /tmp/lib2, which a comparison of leading characters alone
  // would take for a folder inside. It lies outside the temporary folders of the test, so it is
  // removed by hand below.
  fs::create_directories(sibling);
  Answer beside = call("export_books", {{"ids", {id}}, {"folder", sibling.string()}});
  EXPECT_TRUE(beside.ok) << beside;
  fs::remove_all(sibling);

  // No ids is a valid request with nothing to do, not an error.
  Answer empty = call("export_books", {{"ids", Json::array()}, {"folder", out_.path().string()}});
  EXPECT_EQ(empty.json(), Json::parse(R"({"files":0,"problems":[],"notes":[]})"));
}

TEST_F(ExportCommandsTest, ReportsTheNotesOfCopiesWithoutEdits) {
  // The content cannot be opened as an archive, so the title and author cannot be written into it.
  // The file is still exported byte for byte and counted, and the user learns of it from a note,
  // not from the problems list.
  std::int64_t id = book("Broken", {"Ann"});
  stored_file(id, "not a zip at all");
  Answer answer = call("export_books", {{"ids", {id}}, {"folder", out_.path().string()}});
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.json()["files"], 1);
  ASSERT_EQ(answer.json()["notes"].size(), 1u);
  // Only the fixed part is compared. What follows is the archive reader's own wording.
  EXPECT_TRUE(answer.json()["notes"][0].get<std::string>().starts_with(
      "\"Broken\" was copied without your edits: archive error: "));
  EXPECT_EQ(read_file(out_ / "Broken - Ann.epub"), "not a zip at all");
}

TEST_F(ExportCommandsTest, ExportFileRefusesTheLibraryAndTheSourceItself) {
  std::int64_t id = book("T", {"A"});
  std::int64_t file = stored_file(id, epub_bytes());
  fs::path stored = folder_ / text_of("SELECT path FROM files WHERE id = " + std::to_string(file));
  // The book stays the same in all these calls while the destination and the file id vary.
  auto export_to = [&](const fs::path& dest, std::int64_t file_id) {
    return call("export_file", {{"bookId", id}, {"fileId", file_id}, {"dest", dest.string()}});
  };

  // This destination is both inside the library and the source itself. The answer about the
  // library wins.
  EXPECT_EQ(export_to(stored, file).text, "That folder belongs to Kesta's library. Choose another one");
  EXPECT_EQ(export_to(out_ / "x.epub", file + 100).text, "this book no longer has that file");
  EXPECT_EQ(call("export_file", {{"bookId", 999}, {"fileId", file}, {"dest", (out_ / "x").string()}}).text,
            "book 999 not found");
  // The root has no last part that could serve as a file name.
  EXPECT_EQ(export_to("/", file).text, "Choose a file name to save to");
  // The answer names the missing parent folder and not the whole destination.
  EXPECT_EQ(export_to(out_ / "no-folder" / "x.epub", file).text,
            "Kesta cannot find the folder " + (out_ / "no-folder").string() + ". Choose another folder.");

  // A link outside the library that leads into it.
  fs::create_symlink(folder_ / "books", out_ / "link-to-books");
  // The parent folder is a link into the library, so links have to be followed before deciding
  // where a destination lies.
  EXPECT_EQ(export_to(out_ / "link-to-books" / "x.epub", file).text,
            "That folder belongs to Kesta's library. Choose another one");
  fs::create_symlink(stored, out_ / "link-to-file.epub");
  // Here the parent folder is fine and only the last part leads into the library, hence "That
  // file" in place of "That folder".
  EXPECT_EQ(export_to(out_ / "link-to-file.epub", file).text,
            "That file belongs to Kesta's library. Choose another place");

  // A source outside the library: the file itself, a symbolic link and a hard link to it.
  write_file(out_ / "outside.epub", epub_bytes());
  // A file row may hold an absolute path outside the library folder. This makes it possible to
  // reach the "file itself" answer, which the library check would otherwise hide.
  std::int64_t outside = with_library([&](Library& library) {
    return kesta::test::insert_file(library, id, {.path = (out_ / "outside.epub").string()});
  });
  fs::create_symlink(out_ / "outside.epub", out_ / "soft.epub");
  fs::create_hard_link(out_ / "outside.epub", out_ / "hard.epub");
  // A hard link shares no path with the source, and resolving links does not reveal it, so the two
  // must be compared as files and not by name.
  for (const char* name : {"outside.epub", "soft.epub", "hard.epub"}) {
    EXPECT_EQ(export_to(out_ / name, outside).text, "That is the file itself. Choose another place or name") << name;
  }
  // None of the three refused calls may have touched the source. The comparison relies on
  // epub_bytes giving the same bytes on each call.
  EXPECT_EQ(read_file(out_ / "outside.epub"), epub_bytes());

  // An existing file elsewhere is replaced by the finished copy.
  write_file(out_ / "old.epub", "old");
  Answer replaced = export_to(out_ / "old.epub", file);
  EXPECT_TRUE(replaced.ok) << replaced;
  EXPECT_EQ(replaced.text, "null");
  EXPECT_EQ(package_title(out_ / "old.epub"), "T");
}

TEST_F(ExportCommandsTest, ExportFileLeavesADestinationThatIsNoRegularFileAsItIs) {
  std::int64_t id = book("T", {"A"});
  std::int64_t file = stored_file(id, epub_bytes());
  TempFolder outside;
  // Counts only the rows that are used, so the destination names have no gaps and the expected
  // listing below can be rebuilt from n.
  int n = 0;
  for (const kesta::test::NotAFile& row : kesta::test::not_files(outside.path())) {
    if (row.leads_to_a_file) continue;  // written where it leads, below
    const fs::path dest = out_ / ("dest-" + std::to_string(n++) + ".epub");
    row.make(dest);
    // Opening something like a named pipe can wait for ever. The time limit turns such a hang into
    // a failure that names the row.
    kesta::test::run_bounded(
        "export_file over " + row.what,
        [&] {
          Answer answer = call("export_file", {{"bookId", id}, {"fileId", file}, {"dest", dest.string()}});
          EXPECT_FALSE(answer.ok) << row.what;
          EXPECT_EQ(answer.text,
                    row.leads_nowhere ? dest.string() + kLeadsNowhere : dest.string() + " is not a regular file")
              << row.what;
        },
        {.time = std::chrono::seconds(120)});
    // A refusal alone is not enough: the export must not have removed or replaced the thing before
    // noticing what it is.
    EXPECT_TRUE(row.still_there(dest)) << row.what;
  }
  // Nothing else was left beside them.
  std::vector<std::string> expected;
  // Numeric order equals the sorted listing only up to ten entries, since "dest-10" sorts before
  // "dest-2". With more rows this list would have to be sorted too.
  for (int i = 0; i < n; ++i) expected.push_back("dest-" + std::to_string(i) + ".epub");
  EXPECT_EQ(names_in(out_.path()), expected);
}

TEST_F(ExportCommandsTest, ExportFileToALinkToAFileWritesWhereItLeadsAndTheLinkStays) {
  std::int64_t id = book("T", {"A"});
  std::int64_t file = stored_file(id, epub_bytes());
  TempFolder outside;
  write_file(outside / "old.epub", "old");
  const fs::path link = out_ / "chosen.epub";
  fs::create_symlink(outside / "old.epub", link);

  // The destination is the link. Renaming a finished copy onto that path would replace the link
  // itself, so the export has to follow it first and replace the file it leads to.
  Answer answer = call("export_file", {{"bookId", id}, {"fileId", file}, {"dest", link.string()}});
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), outside / "old.epub");
  EXPECT_EQ(package_title(outside / "old.epub"), "T");
  // The copy was staged beside the file it replaced, and nothing is left of it.
  EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"old.epub"});
  EXPECT_EQ(names_in(out_.path()), std::vector<std::string>{"chosen.epub"});
}

TEST_F(ExportCommandsTest, LibraryInfoAndShowLibraryFolder) {
  Answer info = call("library_info");
  ASSERT_TRUE(info.ok) << info;
  EXPECT_EQ(info.json(), (Json{{"folder", folder_.path().string()}, {"version", "1.3.0"}}));
  // The exact text as well as the values: folder first, no blanks, and the path escaped as JSON.
  // The version is written out here and in the other library_info checks, so they change together.
  EXPECT_EQ(info.text, "{\"folder\":" + Json(folder_.path().string()).dump() + ",\"version\":\"1.3.0\"}");

  TempFolder bin;
  fs::path record = bin / "opened.txt";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part' && mv '" +
                                   record.string() + ".part' '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  kesta::test::ScopedEnv env;
  env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
  Answer shown = call("show_library_folder");
  EXPECT_TRUE(shown.ok) << shown;
  EXPECT_EQ(shown.text, "null");
  // The answer does not show that the opened program has finished, so the record is waited for and
  // not read at once.
  kesta::test::eventually([&] { return fs::exists(record); }, [](bool there) { return there; });
  // A single line means that the program got exactly one argument, the folder.
  EXPECT_EQ(read_file(record), folder_.path().string() + "\n");

  // A library opened by a relative name that starts with "-" is shown by its absolute
  // path, never handed to xdg-open as an option.
  fs::remove(record);
  with_library([](Library& library) { library.folder = fs::path("-library"); });
  shown = call("show_library_folder");
  EXPECT_TRUE(shown.ok) << shown;
  kesta::test::eventually([&] { return fs::exists(record); }, [](bool there) { return there; });
  EXPECT_EQ(read_file(record), (fs::current_path() / "-library").string() + "\n");

  // The path leads to a folder that was never made, so no xdg-open can be found. The message names
  // the folder as the library holds it, "-library", and not the absolute path used for opening.
  env.set("PATH", (bin / "empty").string());
  Answer failed = call("show_library_folder");
  EXPECT_EQ(failed.text,
            "Kesta could not open -library. Install xdg-utils, which opens links and folders in the programs of the "
            "desktop.");
}

TEST_F(ExportCommandsTest, ALibraryWithoutAFolderHasNothingToShow) {
  // Without a folder library_info still succeeds and answers null, while show_library_folder has
  // nothing to open and fails.
  with_library([](Library& library) { library.folder.reset(); });
  Answer info = call("library_info");
  EXPECT_EQ(info.text, "{\"folder\":null,\"version\":\"1.3.0\"}");
  EXPECT_EQ(call("show_library_folder").text, "this library has no folder for settings");
}

}  // namespace
}  // namespace kesta::app::test
