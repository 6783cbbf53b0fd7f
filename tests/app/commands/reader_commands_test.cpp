// open_book, read_book_file, set_position and the book scheme over real EPUB files in a
// real library: which file opens, what the page receives, what the scheme serves, and
// that entry names, caps and damaged archives are handled alike on every road.
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/book_protocol.h"
#include "core/zip/zip_entry.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/support/epub_builder.h"
#include "tests/support/test_images.h"
#include "tests/support/zip_builder.h"

namespace kesta::app::test {
namespace {

using kesta::test::container_text;
using kesta::test::ZipFixture;
using kesta::test::ZipFixtureEntry;

// The UTF-8 byte-order mark, three bytes long. A test puts it before a package twice, six bytes in
// all, so that dropping just one mark would show.
const std::string kBom = "\xEF\xBB\xBF";

// The manifest goes in as raw XML, and the spine names c1 whatever the manifest holds.
// package_with("") therefore gives a spine that points at no item, and the tests that open such a
// book depend on open_book handing the package over without resolving its spine.
std::string package_with(const std::string& manifest, const std::string& version = "3.0") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" +
         version + "\"><metadata/><manifest>" + manifest +
         "</manifest><spine><itemref idref=\"c1\"/></spine></package>";
}

// An EPUB whose package sits at OEBPS/content.opf, with further entries.
ZipFixture epub(const std::string& package, std::vector<ZipFixtureEntry> more = {}) {
  // The fixed entries go in first, so the entries of `more` are numbered from 3, counting from
  // zero. The header_of values in the damaged archives depend on that, and another fixed entry
  // here would shift them. mimetype leads and stays uncompressed, as the EPUB container format
  // asks.
  ZipFixture zip;
  zip.add("mimetype", "application/epub+zip", false);
  zip.add("META-INF/container.xml", container_text("OEBPS/content.opf"));
  zip.add("OEBPS/content.opf", package);
  for (auto& entry : more) zip.add(std::move(entry));
  return zip;
}

// Puts an archive on disk together with its row in the library, and turns the callback of the book
// scheme into a plain return value. Commands go through the inherited call(), scheme requests
// through fetch(), and both reach the same application, so a book opened by a command is then open
// for the scheme.
class ReaderCommandsTest : public LibraryCommandsTest {
 protected:
  // A files row for the archive, written under books/ (stored relative, as import does).
  std::int64_t file_of(std::int64_t book_id, const ZipFixture& zip, std::string format = "epub",
                       std::string protection = "none") {
    // The counter rises before use, so the first archive is books/f1.epub and no two in a test
    // share a path. The extension follows the format given while the bytes stay those of the zip:
    // a "pdf" row still points at a readable EPUB, which shows that the row decides and not the
    // contents.
    std::string stored = "books/f" + std::to_string(++files_) + "." + format;
    zip.write(folder_.path() / stored);
    return with_library([&](Library& library) {
      return kesta::test::insert_file(library, book_id, {.format = format, .protection = protection, .path = stored});
    });
  }

  // The form with a callback returns without waiting for the answer, which the budget test needs
  // to have many requests under way together.
  void fetch(const std::string& path, platform::SchemeAnswer answer) {
    book_protocol(app_, platform::SchemeRequest{"book://localhost" + path, path, "GET"}, std::move(answer));
  }
  // Blocks until the scheme answers. A request left waiting for room in the budget would hang here
  // for as long as the caller itself holds the answers that fill it, so such tests take the
  // callback form.
  platform::SchemeResponse fetch(const std::string& path) {
    std::promise<platform::SchemeResponse> answered;
    fetch(path, [&answered](platform::SchemeResponse response) { answered.set_value(std::move(response)); });
    return answered.get_future().get();
  }

  // Names are compared with their case and the first match wins. A missing header gives an empty
  // string, so a comparison with "nosniff" fails on it as on a wrong value.
  static std::string header(const platform::SchemeResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
      if (key == name) return value;
    return "";
  }

  int files_ = 0;
};

TEST_F(ReaderCommandsTest, OpenBookAnswersThePackageAndTheSizesOfFileEntries) {
  std::int64_t id = book("Dune");
  // The trailing slash is what makes a zip entry a directory.
  ZipFixtureEntry folder{.name = "OEBPS/Images/", .data = ""};
  ZipFixtureEntry link{.name = "OEBPS/link.css", .data = "../etc/passwd", .deflate = false};
  // The high byte 3 says the entry was made on Unix, and only then do the upper 16 bits of the
  // external attributes count as a Unix mode. Octal 0120777 is a symbolic link with every
  // permission set. Both fields are needed for the entry to read as a link.
  link.version_made_by = (3 << 8) | 20;
  link.external_attributes = 0120777u << 16;
  std::string package = package_with(R"(<item id="c1" href="ch2.xhtml" media-type="application/xhtml+xml"/>)");
  std::int64_t file = file_of(id, epub(kBom + kBom + package, {folder,
                                                               link,
                                                               {.name = "OEBPS/ch2.xhtml", .data = "<html/>"},
                                                               {.name = "OEBPS/ch10.xhtml", .data = "<p>ten</p>"},
                                                               {.name = "OEBPS/Z.css", .data = "p{}"}}));
  Answer answer = call("open_book", {{"id", id}});
  ASSERT_TRUE(answer.ok) << answer;
  // Keys in order; the byte-order marks gone; sizes in byte order (ch10 before ch2,
  // capitals first); no directory and no symbolic link.
  std::string sizes = R"({"META-INF/container.xml":)" + std::to_string(container_text("OEBPS/content.opf").size()) +
                      R"(,"OEBPS/Z.css":3,"OEBPS/ch10.xhtml":10,"OEBPS/ch2.xhtml":7,"OEBPS/content.opf":)" +
                      std::to_string(package.size() + 6) + R"(,"mimetype":20})";
  // The raw text is compared, not parsed JSON, so the order of the keys counts too. The size of
  // the package includes the two marks, package.size() + 6, although the "opf" text comes without
  // them: sizes describe the stored entry, not the text handed to the page.
  EXPECT_EQ(answer.text, R"({"file_id":)" + std::to_string(file) + R"(,"opf_path":"OEBPS/content.opf","opf":)" +
                             Json(package).dump() + R"(,"sizes":)" + sizes + "}");

  // The package read back through read_book_file keeps its marks, byte for byte.
  Answer raw = call("read_book_file", {{"fileId", file}, {"path", "OEBPS/content.opf"}});
  EXPECT_EQ(raw.text, kBom + kBom + package);
  // Opening again answers the same and keeps one registration.
  EXPECT_EQ(call("open_book", {{"id", id}}).text, answer.text);
  // The second open of a file must replace or reuse its registration; a list that grew with each
  // opening would hold 2 here.
  EXPECT_EQ(state_->open_files.lock().value()->size(), 1u);
}

TEST_F(ReaderCommandsTest, OpenBookPicksTheFirstEpubWithoutDrm) {
  std::string package = package_with(R"(<item id="c1" href="c.xhtml" media-type="application/xhtml+xml"/>)", "2.0");
  std::int64_t both = book("Both");
  // Rows go in from least to most fitting: an EPUB with DRM, then a PDF, then the one that can be
  // read. Taking simply the first row, or the first without DRM, would pick a wrong file.
  file_of(both, epub(package), "epub", "drm");
  file_of(both, epub(package), "pdf");
  std::int64_t clean = file_of(both, epub(package));
  Answer opened = call("open_book", {{"id", both}});
  ASSERT_TRUE(opened.ok) << opened;
  EXPECT_EQ(opened.json()["file_id"], clean);

  std::int64_t pdf_only = book("Paper");
  file_of(pdf_only, epub(package), "pdf");
  std::int64_t locked = book("Locked");
  file_of(locked, epub(package), "epub", "drm");
  // A protection that could not be told counts as DRM: only "none" opens.
  std::int64_t unknown = book("Unknown");
  file_of(unknown, epub(package), "epub", "unknown");
  // A book without any file gets this sentence as well, because the book itself exists. "not
  // found" is kept for ids with no book row, negative ones included.
  for (std::int64_t id : {pdf_only, locked, unknown, book("No files")}) {
    EXPECT_EQ(call("open_book", {{"id", id}}).text, "Kesta can only open EPUB files without DRM for reading") << id;
  }
  EXPECT_EQ(call("open_book", {{"id", 999}}).text, "book 999 not found");
  EXPECT_EQ(call("open_book", {{"id", -3}}).text, "book -3 not found");
  // An id sent as text is refused and not converted, even though "1" would name a real book.
  EXPECT_FALSE(call("open_book", {{"id", "1"}}).ok);
}

TEST_F(ReaderCommandsTest, DamagedOrForeignPackagesFailWithTheirKind) {
  // The mark FF FE and then a zero byte after each character: UTF-16, little-endian. The byte FF
  // cannot occur in valid UTF-8, so the package is refused at its first byte and not shown as
  // garbled text.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<package/>")) {
    utf16 += c;
    utf16 += '\0';
  }
  // x.css is added last so that its local header is the last in the archive. The central directory
  // marks its records with another signature, so searching backwards for "PK\3\4" lands on x.css,
  // and the directory still lists it. open_book needs only the container and the package, yet
  // damage to this third entry must fail the opening.
  ZipFixture bad_header = epub(package_with(""));
  bad_header.add(ZipFixtureEntry{.name = "OEBPS/x.css", .data = "p{}"});
  std::string damaged = bad_header.bytes();
  // The last local header ("PK\3\4" of x.css) loses its signature.
  damaged[damaged.rfind("PK\x03\x04")] = 'Q';
  struct Case {
    const char* label;
    std::string archive;
    std::string answer;
  };
  // Each answer is the start of the expected message; "archive error: " alone leaves the detail
  // open. In the case of shared headers, header_of = 3 counts from zero past mimetype,
  // container.xml and content.opf to a.png, so the records of b.png and c.png both point at the
  // data of a.png.
  std::vector<Case> cases = {
      {"UTF-16 package", epub(utf16).bytes(), "io error: stream did not contain valid UTF-8"},
      {"no container", ZipFixture().add("mimetype", "application/epub+zip").bytes(),
       "archive error: specified file not found in archive"},
      {"no package", ZipFixture().add("META-INF/container.xml", container_text("OEBPS/content.opf")).bytes(),
       "archive error: specified file not found in archive"},
      {"damaged local header", damaged, "archive error: "},
      {"records sharing one local header",
       epub(package_with(""), {{.name = "OEBPS/a.png", .data = std::string(100000, 'a')},
                               {.name = "OEBPS/b.png", .data = std::string(100000, 'a'), .header_of = 3},
                               {.name = "OEBPS/c.png", .data = std::string(100000, 'a'), .header_of = 3}})
           .bytes(),
       "archive error: invalid Zip archive: the data of OEBPS/a.png overlaps another entry"},
      {"not an archive", "plain text", "archive error: "},
  };
  for (const Case& c : cases) {
    std::int64_t id = book(c.label);
    std::string stored = std::string("books/") + c.label + ".epub";
    {
      // The inner block closes the stream, so the bytes are on disk before open_book reads them.
      std::ofstream out(folder_.path() / stored, std::ios::binary);
      out << c.archive;
    }
    // The row gets only a path and relies on insert_file's defaults being an EPUB without DRM.
    // With other defaults each case would stop at the choice of a file and never reach the
    // archive.
    with_library([&](Library& library) { return kesta::test::insert_file(library, id, {.path = stored}); });
    Answer answer = call("open_book", {{"id", id}});
    EXPECT_FALSE(answer.ok) << c.label;
    EXPECT_TRUE(answer.text.starts_with(c.answer)) << c.label << ": " << answer.text;
  }
  // A book is registered only once its opening has succeeded, so six failures leave nothing that
  // read_book_file or the scheme could serve.
  EXPECT_EQ(state_->open_files.lock().value()->size(), 0u);
}

// Tools that leave the UTF-8 flag off still write UTF-8 names; names that are not valid
// UTF-8 are code page 437. Every road finds the same name.
TEST_F(ReaderCommandsTest, EntryNamesAreDecodedAlikeOnEveryRoad) {
  std::int64_t id = book("Names");
  // The bytes C5 82 and C5 BC are valid UTF-8 and read so without the flag. A lone 82 is a
  // continuation byte with nothing before it, hence not UTF-8, and becomes é by code page 437. The
  // percent sign in 100%25.css is part of the name and must not be decoded when the archive is
  // listed.
  std::int64_t file =
      file_of(id, epub(package_with(R"(<item id="c1" href="Rozdział.xhtml" media-type="application/xhtml+xml"/>)"),
                       {{.name = "OEBPS/Rozdzia\xC5\x82.xhtml", .data = "<p>ł</p>"},
                        {.name = "OEBPS/obraz \xC5\xBC.png", .data = "png!"},
                        {.name = "OEBPS/caf\x82.css", .data = "cp437"},
                        {.name = "OEBPS/flag\xC3\xA9.css", .data = "flagged", .flags = zip::kFlagUtf8},
                        {.name = "OEBPS/100%25.css", .data = "percent"}}));
  Json sizes = call("open_book", {{"id", id}}).json()["sizes"];
  for (const char* name :
       {"OEBPS/Rozdział.xhtml", "OEBPS/obraz ż.png", "OEBPS/café.css", "OEBPS/flagé.css", "OEBPS/100%25.css"}) {
    EXPECT_TRUE(sizes.contains(name)) << name << " in " << sizes.dump();
  }
  EXPECT_EQ(call("read_book_file", {{"fileId", file}, {"path", "OEBPS/Rozdział.xhtml"}}).text, "<p>ł</p>");
  std::string base = "/" + std::to_string(file) + "/OEBPS/";
  // The scheme decodes a path exactly once before looking up the name. 100%2525.css becomes
  // 100%25.css, which is the entry; decoding twice would give 100%.css and find nothing. caf%C3%A9
  // decodes to UTF-8 and still finds the entry stored with the single byte 82, because names are
  // compared after decoding.
  EXPECT_EQ(fetch(base + "obraz%20%C5%BC.png").body, "png!");
  EXPECT_EQ(fetch(base + "caf%C3%A9.css").body, "cp437");
  EXPECT_EQ(fetch(base + "flag%C3%A9.css").body, "flagged");
  EXPECT_EQ(fetch(base + "100%2525.css").body, "percent");
}

TEST_F(ReaderCommandsTest, ReadBookFileServesRegisteredFilesByExactName) {
  std::int64_t id = book("Read");
  // The length has to be given because the text holds zero bytes: two for the mark and two for
  // each of three characters make 8. Without it the string would end at the first zero, after 3
  // bytes.
  std::string utf16_chapter = std::string("\xFF\xFE<\0p\0>\0", 8);
  std::int64_t file = file_of(id, epub(package_with(""), {{.name = "OEBPS/u16.xhtml", .data = utf16_chapter}}));
  // A row in the library is not enough; the file must have been opened first. The same call
  // succeeds below, once open_book has registered it.
  EXPECT_EQ(call("read_book_file", {{"fileId", file}, {"path", "OEBPS/u16.xhtml"}}).text, "this book is not open");
  ASSERT_TRUE(call("open_book", {{"id", id}}).ok);
  struct Case {
    std::string path;
    bool ok;
    std::string answer;
  };
  // The chapter comes back byte for byte although it is not UTF-8, a check that only the package
  // goes through. Names must match exactly: no leading slash is dropped, case counts, and percent
  // escapes are left alone, unlike in the scheme.
  const Case cases[] = {
      {"OEBPS/u16.xhtml", true, utf16_chapter},
      {"/OEBPS/u16.xhtml", false, "archive error: specified file not found in archive"},
      {"OEBPS/U16.xhtml", false, "archive error: specified file not found in archive"},
      {"OEBPS%2Fu16.xhtml", false, "archive error: specified file not found in archive"},
  };
  for (const Case& c : cases) {
    Answer answer = call("read_book_file", {{"fileId", file}, {"path", c.path}});
    EXPECT_EQ(answer.ok, c.ok) << c.path;
    EXPECT_EQ(answer.text, c.answer) << c.path;
  }
  EXPECT_EQ(call("read_book_file", {{"fileId", file + 1}, {"path", "OEBPS/u16.xhtml"}}).text, "this book is not open");
  EXPECT_FALSE(call("read_book_file", {{"fileId", file}}).ok);

  // The file gone from the disk after opening: the system's own sentence.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "books"))
    std::filesystem::remove(entry.path());
  // Registration does not keep the contents: each read goes back to the archive on disk, so a file
  // removed after opening gives an error and not an old copy.
  Answer gone = call("read_book_file", {{"fileId", file}, {"path", "OEBPS/u16.xhtml"}});
  EXPECT_TRUE(gone.text.starts_with("io error: ")) << gone;
  EXPECT_EQ(fetch("/" + std::to_string(file) + "/OEBPS/a.css").status, 404);
}

TEST_F(ReaderCommandsTest, EntriesUpToTheCapAreServedAndLargerOnesRefused) {
  // 64 MiB, or 67,108,864 bytes, and the limit is inclusive: full.css has exactly that many,
  // over.css one more.
  constexpr std::size_t kCap = 64u << 20;
  std::int64_t id = book("Big");
  std::int64_t file =
      file_of(id, epub(package_with(""), {{.name = "OEBPS/full.css", .data = std::string(kCap, 'a')},
                                          {.name = "OEBPS/over.css", .data = std::string(kCap + 1, 'a')}}));
  // Entries over the cap do not stop a book from opening. They are refused one by one when read,
  // so the rest of the book stays readable.
  ASSERT_TRUE(call("open_book", {{"id", id}}).ok);
  EXPECT_EQ(call("read_book_file", {{"fileId", file}, {"path", "OEBPS/full.css"}}).text.size(), kCap);
  EXPECT_EQ(call("read_book_file", {{"fileId", file}, {"path", "OEBPS/over.css"}}).text,
            "OEBPS/over.css is too large to show");
  EXPECT_EQ(fetch("/" + std::to_string(file) + "/OEBPS/over.css").body, "OEBPS/over.css is too large to show");

  // The package document has the same cap.
  std::int64_t huge = book("Huge package");
  // The spaces alone fill the cap and the two tags add 19 bytes. Here the opening itself fails,
  // since it has to read the package whole.
  file_of(huge, epub("<package>" + std::string(kCap, ' ') + "</package>"));
  EXPECT_EQ(call("open_book", {{"id", huge}}).text, "OEBPS/content.opf is too large to show");
}

TEST_F(ReaderCommandsTest, TheBookSchemeServesOnlyResourcesOfOpenFiles) {
  std::int64_t id = book("Scheme");
  // A chapter's drawings are served as they are, whatever their prologue declares: only
  // the reader's own web view is answered by the scheme, and what a drawing costs there
  // is spent in the reader's own process, which the host ends past its bounds. An
  // Illustrator drawing declares namespace entities; a single-byte encoding is common.
  const std::string bomb = kesta::test::entity_bomb_svg();
  // The declaration says UTF-16 while the bytes are plain ASCII. A host that parsed or converted
  // the drawing would stumble over it; one that passes bytes on does not.
  const std::string wide = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><svg/>";
  // The ">" inside the quoted identifier does not end the DOCTYPE, which a simple search for the
  // first ">" would get wrong.
  const std::string drawing = "<!DOCTYPE svg SYSTEM \"s>\"><svg/>";
  const std::string illustrator =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n<!ENTITY ns_extend "
      "\"http://ns.adobe.com/Extensibility/1.0/\">\n]>\n<svg xmlns:x=\"&ns_extend;\" "
      "xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\"/>";
  // The bytes are Łódź in ISO-8859-2 and are not valid UTF-8, so the body has to travel as bytes.
  // The literal is split before "d" because d is a hex digit and would otherwise be read as part
  // of the escape \xf3.
  const std::string latin2 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><title>\xa3\xf3"
      "d\xbc"
      "</title></svg>";
  std::int64_t file = file_of(id, epub(package_with(""), {{.name = "OEBPS/Images/cover.JPG", .data = "jpeg!"},
                                                          {.name = "OEBPS/style.css", .data = "p{}"},
                                                          {.name = "OEBPS/ch1.xhtml", .data = "<p/>"},
                                                          {.name = "OEBPS/Images/plain.svg", .data = drawing},
                                                          {.name = "OEBPS/Images/laughs.SVG", .data = bomb},
                                                          {.name = "OEBPS/Images/wide.svg", .data = wide},
                                                          {.name = "OEBPS/Images/ai.svg", .data = illustrator},
                                                          {.name = "OEBPS/Images/latin2.svg", .data = latin2}}));
  std::string f = std::to_string(file);
  EXPECT_EQ(fetch("/" + f + "/OEBPS/style.css").body, "this book is not open");
  ASSERT_TRUE(call("open_book", {{"id", id}}).ok);
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;  // Content-Type of a success
  };
  // The bodies show the order of the checks. /abc/OEBPS/ch1.xhtml fails as "not a resource" before
  // its number is looked at, while /abc/OEBPS/style.css gets as far as the number; then come the
  // registration and last the entry. Extra leading slashes and one plus sign are accepted. The
  // extension is matched without case, so cover.JPG is image/jpeg, but the entry name is not, so
  // cover.jpg is missing.
  std::vector<Case> cases = {
      {"/" + f + "/OEBPS/Images/cover.JPG", 200, "jpeg!", "image/jpeg"},
      {"///" + f + "/OEBPS/style.css", 200, "p{}", "text/css"},
      {"/+" + f + "/OEBPS/style.css", 200, "p{}", "text/css"},
      {"/" + f + "/OEBPS/ch1.xhtml", 404, "not a resource", ""},
      {"/" + f + "/OEBPS/content.opf", 404, "not a resource", ""},
      {"/" + f + "/", 404, "not a resource", ""},
      {"/" + f, 404, "no file named", ""},
      {"", 404, "no file named", ""},
      {"/abc/OEBPS/style.css", 404, "invalid digit found in string", ""},
      {"/abc/OEBPS/ch1.xhtml", 404, "not a resource", ""},
      {"/+/a.css", 404, "invalid digit found in string", ""},
      {"/+-1/a.css", 404, "invalid digit found in string", ""},
      {"/99999999999999999999/a.css", 404, "number too large to fit in target type", ""},
      {"/-99999999999999999999/a.css", 404, "number too small to fit in target type", ""},
      {"/" + std::to_string(file + 7) + "/OEBPS/style.css", 404, "this book is not open", ""},
      {"/" + f + "/OEBPS/missing.css", 404, "archive error: specified file not found in archive", ""},
      {"/" + f + "/OEBPS/Images/cover.jpg", 404, "archive error: specified file not found in archive", ""},
      {"/" + f + "/OEBPS/Images/plain.svg", 200, drawing, "image/svg+xml"},
      {"/" + f + "/OEBPS/Images/laughs.SVG", 200, bomb, "image/svg+xml"},
      {"/" + f + "/OEBPS/Images/wide.svg", 200, wide, "image/svg+xml"},
      {"/" + f + "/OEBPS/Images/ai.svg", 200, illustrator, "image/svg+xml"},
      {"/" + f + "/OEBPS/Images/latin2.svg", 200, latin2, "image/svg+xml"},
  };
  for (const Case& c : cases) {
    platform::SchemeResponse response = fetch(c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    // Both headers are required on failures too, so that an error is neither cached nor guessed to
    // be another type. The content type is compared for successes only.
    EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_EQ(header(response, "Cache-Control"), "no-store") << c.path;
    if (c.status == 200) {
      EXPECT_EQ(response.content_type, c.type) << c.path;
    }
  }
}

// The web view asks for every picture of a chapter at once and holds each answer until it
// has read it. What the answers hold, being read or not yet let go, stays within the
// budget however many there are; the rest wait their turn and are all answered.
TEST_F(ReaderCommandsTest, ManyLargePicturesAtOnceHoldNoMoreThanTheBudget) {
  constexpr std::size_t kPicture = 20u << 20;  // six fit in the budget
  constexpr std::size_t kRequests = 10;
  std::int64_t id = book("Pictures");
  std::int64_t file =
      file_of(id, epub(package_with(""), {{.name = "OEBPS/big.png", .data = std::string(kPicture, 'p')}}));
  ASSERT_TRUE(call("open_book", {{"id", id}}).ok);

  // Answers may arrive on other threads, so `held` and `answered` change only under this mutex.
  // The callbacks refer to these locals, which is why the loop below goes on until all ten
  // requests are answered.
  std::mutex mutex;
  std::deque<platform::SchemeResponse> held;  // as the web view would, until it has read them
  std::size_t answered = 0;
  for (std::size_t i = 0; i < kRequests; ++i) {
    fetch("/" + std::to_string(file) + "/OEBPS/big.png", [&](platform::SchemeResponse response) {
      std::lock_guard<std::mutex> hold(mutex);
      held.push_back(std::move(response));
      ++answered;
    });
  }
  const ByteBudget& budget = book_resource_budget();
  // Each round waits, measures and lets one answer go. With room for six, the first round finds 6
  // held and 4 waiting. Letting one go admits the next, so after four rounds nothing waits, and
  // the last six rounds drain 6, 5, 4, 3, 2 and 1.
  for (std::size_t let_go = 0; let_go < kRequests; ++let_go) {
    // Settled: every request is answered or waiting, none is being read. (Answered is
    // read first: a request goes from waiting to being read to answered.)
    auto settled = [&] {
      std::size_t done = 0;
      {
        std::lock_guard<std::mutex> hold(mutex);
        done = answered;
      }
      // A request that moves on between the two readings can be missed but not counted twice, so
      // the sum may fall short for a moment and is tried again. In the other order one request
      // could count as waiting and as answered, hiding another still being read.
      return done + budget.waiting() == kRequests;
    };
    while (!settled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Taken only after settled() has let go of the mutex, which cannot be locked twice by one
    // thread. It is still held during pop_front, so the next request must be answered from another
    // thread; a callback run inside pop_front would wait for this very lock.
    std::lock_guard<std::mutex> hold(mutex);
    std::uint64_t bytes = 0;
    for (const platform::SchemeResponse& response : held) bytes += response.body.size();
    ASSERT_LE(bytes, kBookResourceBudget) << held.size() << " answers held after " << let_go << " let go";
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front().status, 200) << held.front().body.substr(0, 200);
    EXPECT_EQ(held.front().body.size(), kPicture);
    held.pop_front();  // the web view has read it: the next waiting request starts
  }
  // Letting the last answer go returns its bytes. Anything left over would shrink the room for
  // later requests.
  EXPECT_EQ(budget.held(), 0u);
}

TEST_F(ReaderCommandsTest, SetPositionStoresCheckedPositions) {
  std::int64_t id = book("Place");
  struct Case {
    const char* label;
    Json position;
    bool ok;
    std::string answer;  // the sentence of a failure, or the stored text
  };
  Json base = {{"chapter", "OEBPS/ch1.xhtml"}, {"offset", 120}, {"progress", 0.25}};
  // Changes one key in a copy of the valid position, so each refusal has a single cause.
  auto with = [&](const char* key, Json value) {
    Json p = base;
    p[key] = std::move(value);
    return p;
  };
  Json extra = base;
  extra["page"] = 4;
  Json without_chapter = base;
  without_chapter.erase("chapter");
  // Accepted positions are stored in one form: an integer progress becomes 0.0 or 1.0, unknown
  // keys are dropped, and an array is read in the order chapter, offset, progress. The offset is
  // an unsigned 32-bit number, so 4294967295 passes and 4294967296 does not. An empty answer on a
  // failing case means the argument was refused while being read, before the check of the
  // progress.
  const Case cases[] = {
      {"zero", with("progress", 0), true, R"({"chapter":"OEBPS/ch1.xhtml","offset":120,"progress":0.0})"},
      {"one", with("progress", 1.0), true, R"({"chapter":"OEBPS/ch1.xhtml","offset":120,"progress":1.0})"},
      {"integer one", with("progress", 1), true, R"({"chapter":"OEBPS/ch1.xhtml","offset":120,"progress":1.0})"},
      {"largest offset", with("offset", 4294967295u), true,
       R"({"chapter":"OEBPS/ch1.xhtml","offset":4294967295,"progress":0.25})"},
      {"extra key", extra, true, R"({"chapter":"OEBPS/ch1.xhtml","offset":120,"progress":0.25})"},
      {"array", Json::array({"x.xhtml", 3, 0.5}), true, R"({"chapter":"x.xhtml","offset":3,"progress":0.5})"},
      {"above one", with("progress", 1.0001), false, "Progress must be between 0 and 1"},
      {"below zero", with("progress", -0.5), false, "Progress must be between 0 and 1"},
      {"offset too large", with("offset", 4294967296ll), false, ""},
      {"negative offset", with("offset", -1), false, ""},
      {"fractional offset", with("offset", 2.5), false, ""},
      {"no chapter", without_chapter, false, ""},
      {"short array", Json::array({"x.xhtml", 3}), false, ""},
      {"null", nullptr, false, ""},
  };
  // What the column should hold, carried from case to case. A failure leaves it alone, so after
  // the array case each refusal must still find the x.xhtml position in place.
  std::string stored;
  for (const Case& c : cases) {
    Answer answer = call("set_position", {{"id", id}, {"position", c.position}});
    EXPECT_EQ(answer.ok, c.ok) << c.label << ": " << answer;
    if (c.ok) stored = c.answer;
    if (!c.ok && !c.answer.empty()) {
      EXPECT_EQ(answer.text, c.answer) << c.label;
    }
    if (!c.ok && c.answer.empty()) {
      EXPECT_TRUE(answer.text.starts_with("invalid args `position`")) << c.label;
    }
    EXPECT_EQ(text_of("SELECT position FROM books"), stored) << c.label;
    // Asking also clears the signal; otherwise the first refusal would still see the wake of the
    // write before it.
    EXPECT_EQ(sync_woken(), c.ok) << c.label;
  }
  // The same place twice is two writes, each waking the sync loop.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(call("set_position", {{"id", id}, {"position", base}}).ok);
    EXPECT_TRUE(sync_woken());
  }
  EXPECT_EQ(call("get_book", {{"id", id}}).json()["position"], base);
  // No row is changed for an unknown book, so the sync loop is not woken either.
  EXPECT_EQ(call("set_position", {{"id", 12}, {"position", base}}).text, "not found: book 12");
  EXPECT_FALSE(sync_woken());
}

}  // namespace
}  // namespace kesta::app::test
