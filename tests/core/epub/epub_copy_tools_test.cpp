// EPUB copies of calibre-made EPUB 2 and EPUB 3 books, judged by tools nobody here
// wrote: epubcheck (no error the source did not have), calibre's ebook-meta (the
// library's metadata and the new cover's pixels read back), unzip -t and Python's
// zipfile ("mimetype" first and stored). The tools take seconds, so they run side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/epub/rewrite_epub.h"
#include "core/json/json.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace kesta::epub {
namespace {

namespace fs = std::filesystem;

using test::ebook_meta_fields;
using test::quoted;

using test::ToolRun;

ToolRun run(const std::string& command) { return test::run_tool(command); }

// The IDs of the errors (and fatal errors) in an epubcheck JSON report.
std::set<std::string> epubcheck_errors(const fs::path& report) {
  std::set<std::string> ids;
  Json json = Json::parse(test::read_file(report), nullptr, false);
  if (!json.is_object()) return {"the report cannot be read"};
  for (const Json& message : json["messages"]) {
    std::string severity = message.value("severity", "");
    if (severity == "ERROR" || severity == "FATAL")
      ids.insert(message.value("ID", "") + ": " + message.value("message", ""));
  }
  return ids;
}

std::set<std::string> error_ids(const std::set<std::string>& errors) {
  std::set<std::string> ids;
  for (const std::string& e : errors) ids.insert(e.substr(0, e.find(':')));
  return ids;
}

struct Source {
  std::string epub;
  std::string cover;
};

TEST(EpubCopyTools, CalibreMadeBooksCopiedWithTheLibrarysMetadataAndCover) {
  const fs::path fixtures = test::script_fixture("make_calibre_epubs.sh", "done");
  test::TempFolder temp;

  BookRecord book;
  book.id = 7;
  book.metadata.title = "Library Title: Zażółć & <more>";
  book.metadata.authors = {"Anna Nowak", "Jan Kowal"};
  book.metadata.series = "Saga";
  book.metadata.series_index = 2.5;
  book.metadata.tags = {"fantasy", "adventure"};
  book.metadata.description = "A <b>bold</b> story.";
  book.metadata.language = "pl";
  book.metadata.publisher = "Wydawnictwo";
  book.metadata.published = "1993-05-01";
  book.metadata.identifiers = {"isbn:978-83-7578-063-5"};

  for (const Source& source : {Source{"epub2", "new-cover.jpg"}, Source{"epub3", "new-cover.png"}}) {
    SCOPED_TRACE(source.epub);
    book.cover_path = (fixtures / source.cover).string();
    FileRecord file;
    file.id = 1;
    file.format = FileFormat::epub;
    file.protection = Protection::none;
    file.path = (fixtures / (source.epub + ".epub")).string();
    const fs::path copy = temp / (source.epub + "-copy.epub");
    auto note = rewrite_epub(book, file, copy);
    ASSERT_TRUE(note.ok()) << note.error().display();
    ASSERT_FALSE(note->has_value()) << **note;

    const fs::path report = temp / (source.epub + ".check.json");
    const fs::path cover_out = temp / (source.epub + "-cover");
    auto checked = std::async(std::launch::async, run,
                              "java -jar /usr/share/java/epubcheck.jar " + quoted(copy) + " --json " + quoted(report));
    auto meta =
        std::async(std::launch::async, run,
                   "QT_QPA_PLATFORM=offscreen ebook-meta " + quoted(copy) + " --get-cover=" + quoted(cover_out));
    ToolRun unzip = run("unzip -t " + quoted(copy));
    ToolRun first =
        run("python3 -c \"import sys, zipfile; i = zipfile.ZipFile(sys.argv[1]).infolist()[0]; "
            "print(i.filename, i.compress_type)\" " +
            quoted(copy));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    EXPECT_EQ(first.output, "mimetype 0\n");

    ToolRun read_back = meta.get();
    ASSERT_EQ(read_back.status, 0) << read_back.output;
    auto fields = ebook_meta_fields(read_back.output);
    EXPECT_EQ(fields["Title"], "Library Title: Zażółć & <more>");
    EXPECT_EQ(fields["Author(s)"], "Anna Nowak & Jan Kowal");
    EXPECT_EQ(fields["Series"], "Saga #2.5");
    EXPECT_EQ(fields["Tags"], "fantasy, adventure");
    EXPECT_EQ(fields["Languages"], "pol");
    EXPECT_EQ(fields["Publisher"], "Wydawnictwo");
    EXPECT_TRUE(fields["Identifiers"].find("isbn:9788375780635") != std::string::npos) << fields["Identifiers"];
    // The cover ebook-meta finds has the new cover's pixels.
    ToolRun pixels = run("convert " + quoted(cover_out) + " rgba:- | sha256sum");
    ToolRun wanted = run("convert " + quoted(fixtures / source.cover) + " rgba:- | sha256sum");
    EXPECT_EQ(pixels.status, 0) << pixels.output;
    EXPECT_EQ(pixels.output, wanted.output);

    ToolRun epubcheck = checked.get();
    std::set<std::string> before = epubcheck_errors(fixtures / (source.epub + ".check.json"));
    std::set<std::string> after = epubcheck_errors(report);
    std::set<std::string> known = error_ids(before);
    for (const std::string& error : after) {
      EXPECT_TRUE(known.contains(error.substr(0, error.find(':')))) << "new epubcheck error: " << error;
    }
    if (before.empty()) {
      EXPECT_EQ(epubcheck.status, 0) << epubcheck.output;
    }
  }
}

// A title holding characters a package document cannot carry (a control character,
// U+0085, U+FFFF) is written without them, and the copy still carries the library's
// edits: the title read back is the title as the library keeps its texts.
TEST(EpubCopyTools, ATitleWithControlCharactersIsCopiedWithTheEdits) {
  const fs::path fixtures = test::script_fixture("make_calibre_epubs.sh", "done");
  test::TempFolder temp;
  BookRecord book;
  book.id = 8;
  book.metadata.title = "Control\x01 Title\xC2\x85 \xEF\xBF\xBFhere";
  book.metadata.authors = {"Anna\x1F Nowak"};
  FileRecord file;
  file.id = 1;
  file.format = FileFormat::epub;
  file.protection = Protection::none;
  file.path = (fixtures / "epub3.epub").string();
  const fs::path copy = temp / "control-copy.epub";
  auto note = rewrite_epub(book, file, copy);
  ASSERT_TRUE(note.ok()) << note.error().display();
  ASSERT_FALSE(note->has_value()) << **note;
  ToolRun read_back = run("QT_QPA_PLATFORM=offscreen ebook-meta " + quoted(copy));
  ASSERT_EQ(read_back.status, 0) << read_back.output;
  auto fields = ebook_meta_fields(read_back.output);
  EXPECT_EQ(fields["Title"], "Control Title here");
  EXPECT_EQ(fields["Author(s)"], "Anna Nowak");
}

// The calibre-made EPUB 3 with its package's title element replaced by `title_xml`,
// written by Python's zipfile ("mimetype" first and stored).
void write_with_title(const fs::path& source, const std::string& title_xml, const fs::path& out) {
  const fs::path element = out.string() + ".title";
  test::write_file(element, title_xml);
  ToolRun made =
      run("python3 -c \"import sys, zipfile\n"
          "src, out, title = zipfile.ZipFile(sys.argv[1]), sys.argv[2], open(sys.argv[3], 'rb').read()\n"
          "with zipfile.ZipFile(out, 'w') as z:\n"
          "  for i in src.infolist():\n"
          "    data = src.read(i)\n"
          "    if i.filename == 'content.opf':\n"
          "      old = b'<dc:title id=\\\"id\\\">Source Title</dc:title>'\n"
          "      assert old in data\n"
          "      data = data.replace(old, title)\n"
          "    kind = zipfile.ZIP_STORED if i.filename == 'mimetype' else zipfile.ZIP_DEFLATED\n"
          "    z.writestr(i.filename, data, kind)\n\" " +
          quoted(source) + " " + quoted(out) + " " + quoted(element));
  ASSERT_EQ(made.status, 0) << made.output;
}

// A package whose texts hold characters the store leaves out was stored cleaned ("PQ");
// an edited book made from it still goes out with the edits, its package texts written
// as the library keeps them, and the copy passes epubcheck.
TEST(EpubCopyTools, APackageTheStoreCleanedIsCopiedWithTheEdits) {
  const fs::path fixtures = test::script_fixture("make_calibre_epubs.sh", "done");
  test::TempFolder temp;
  struct Case {
    const char* what;
    std::string title_xml;
  };
  const Case cases[] = {
      {"u0085-reference", "<dc:title id=\"id\">P&#x85;Q</dc:title><dc:publisher>Pub&#x85;lisher</dc:publisher>"},
      {"u0085-character", "<dc:title id=\"id\">P\xC2\x85Q</dc:title><dc:publisher>Pub\xC2\x9Flisher</dc:publisher>"},
      // Not XML at all: a lenient reader took the book in and the store left the byte out.
      {"control-byte", "<dc:title id=\"id\">P\x01Q</dc:title><dc:publisher>Pub\x1Flisher</dc:publisher>"},
  };
  std::set<std::string> before = epubcheck_errors(fixtures / "epub3.check.json");
  std::set<std::string> known = error_ids(before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = temp / (std::string(c.what) + ".epub");
    write_with_title(fixtures / "epub3.epub", c.title_xml, source);
    BookRecord book;
    book.id = 9;
    book.metadata.title = "PQ";
    book.metadata.authors = {"New Author"};  // the edit
    book.metadata.publisher = "Publisher";
    book.metadata.language = "en";
    FileRecord file;
    file.id = 1;
    file.format = FileFormat::epub;
    file.protection = Protection::none;
    file.path = source.string();
    const fs::path copy = temp / (std::string(c.what) + "-copy.epub");
    auto note = rewrite_epub(book, file, copy);
    ASSERT_TRUE(note.ok()) << note.error().display();
    ASSERT_FALSE(note->has_value()) << **note;

    const fs::path report = temp / (std::string(c.what) + ".check.json");
    auto checked = std::async(std::launch::async, run,
                              "java -jar /usr/share/java/epubcheck.jar " + quoted(copy) + " --json " + quoted(report));
    ToolRun read_back = run("QT_QPA_PLATFORM=offscreen ebook-meta " + quoted(copy));
    ASSERT_EQ(read_back.status, 0) << read_back.output;
    auto fields = ebook_meta_fields(read_back.output);
    EXPECT_EQ(fields["Title"], "PQ");
    EXPECT_EQ(fields["Author(s)"], "New Author");
    EXPECT_EQ(fields["Publisher"], "Publisher");
    checked.get();
    for (const std::string& error : epubcheck_errors(report))
      EXPECT_TRUE(known.contains(error.substr(0, error.find(':')))) << "new epubcheck error: " << error;
  }
}

}  // namespace
}  // namespace kesta::epub
