/*
 * Exercises rewrite_epub against real files in a temporary folder. A test builds a source book on
 * disk, describes it with a BookRecord (the library's metadata and cover) and a FileRecord (path,
 * format, protection), calls rewrite_epub, then reads the destination back. The result has two
 * layers: an error means no copy was made, while a success holds an optional sentence for the
 * user, set when the copy lacks some of the edits. Copies that should be untouched are compared
 * byte for byte; rewritten ones are reopened through the container, package and metadata readers.
 */
#include "core/epub/rewrite_epub.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/epub/container.h"
#include "core/epub/entry_text.h"
#include "core/epub/opf_metadata.h"
#include "core/zip/zip_reader.h"
#include "tests/support/epub_builder.h"
#include "tests/support/folder_names.h"
#include "tests/support/small_epub.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_folder.h"

namespace kesta::epub {
namespace {

namespace fs = std::filesystem;
using test::EpubFixture;
using test::names_in;
using test::read_file;
using test::SmallEpub;
using test::TempFolder;
using test::write_file;

// Fields that are not passed stay as Metadata sets them by default. A test that needs another one,
// such as tags, sets it on the returned value.
Metadata metadata(std::string title, std::vector<std::string> authors = {}, std::optional<std::string> language = {}) {
  Metadata m;
  m.title = std::move(title);
  m.authors = std::move(authors);
  m.language = std::move(language);
  return m;
}

// cover_path is assigned only when a cover is given, so without one the record keeps its default,
// which stands for a book with no library cover.
BookRecord book_with(Metadata m, std::optional<fs::path> cover = {}) {
  BookRecord book;
  book.id = 1;
  book.metadata = std::move(m);
  if (cover) book.cover_path = cover->string();
  return book;
}

// The format and protection are simply what the caller claims; nothing here opens the file. That
// lets one set of EPUB bytes pass as a PDF or a protected book, and lets a record point to a path
// that does not exist.
FileRecord file_at(const fs::path& path, FileFormat format = FileFormat::epub,
                   Protection protection = Protection::none) {
  FileRecord file;
  file.id = 1;
  file.path = path.string();
  file.format = format;
  file.protection = protection;
  return file;
}

// The package document of an EPUB on disk, and the archive itself.
struct Opened {
  zip::ZipReader archive;
  std::string package_path;
  std::string package;
};

// Follows the route a reading program takes: the container names the package document, and that
// name is then used to read its text. The checks are EXPECT_ and not ASSERT_ because gtest's
// ASSERT_ macros return without a value, which a function returning Opened cannot do.
Opened open_epub(const fs::path& path) {
  auto archive = zip::ZipReader::open(path);
  EXPECT_TRUE(archive.ok());
  auto package_path = read_container(*archive);
  EXPECT_TRUE(package_path.ok());
  auto text = read_text_entry(*archive, *package_path);
  EXPECT_TRUE(text.ok());
  return {std::move(archive).value(), *package_path, *text};
}

// A read that fails gives a text with the entry's name in it instead of stopping. The caller's
// comparison with the expected bytes then fails and shows which entry was the trouble.
std::string entry_bytes(const zip::ZipReader& archive, const std::string& name) {
  auto bytes = archive.read(name, 1 << 20);
  return bytes.ok() ? *bytes : "missing: " + name;
}

// Has no cover. Tests that need the book to carry its own copy this value and set cover_jpeg, and
// the tests that want unchanged metadata repeat these three values.
const SmallEpub kSmall{.title = "A Small Book", .authors = {"Ann Author"}, .language = "en"};

// The same source serves each case, so the record's format and protection alone decide that the
// library's edits are left out. Only an EPUB with Protection::none may be rewritten.
TEST(RewriteEpub, CopiesOtherFormatsAndProtectedEpubsByteForByte) {
  TempFolder temp;
  struct Case {
    FileFormat format;
    Protection protection;
  };
  std::string bytes = test::small_epub_bytes(kSmall);
  write_file(temp / "source", bytes);
  // Changed metadata and a cover that would otherwise go in.
  write_file(temp / "cover.jpg", test::jpeg_bytes("library"));
  BookRecord book = book_with(metadata("Other"), temp / "cover.jpg");
  for (Case c : std::vector<Case>{{FileFormat::pdf, Protection::none},
                                  {FileFormat::mobi, Protection::none},
                                  {FileFormat::azw3, Protection::none},
                                  {FileFormat::cbz, Protection::none},
                                  {FileFormat::cbr, Protection::none},
                                  {FileFormat::txt, Protection::none},
                                  {FileFormat::unknown, Protection::none},
                                  {FileFormat::epub, Protection::drm},
                                  {FileFormat::epub, Protection::unknown}}) {
    // Both values go into the name because three cases could otherwise clash: the two EPUB ones
    // differ only in protection, and seven differ only in format. A clash would also break the
    // count of nine below.
    fs::path dest =
        temp / "out" / ("copy-" + std::string(to_text(c.format)) + "-" + std::string(to_text(c.protection)));
    // The folder has to be there first, since rewrite_epub is not expected to create it; see
    // ADestinationThatCannotBeWrittenIsAnError.
    fs::create_directories(dest.parent_path());
    auto note = rewrite_epub(book, file_at(temp / "source", c.format, c.protection), dest);
    ASSERT_TRUE(note.ok()) << note.error().display();
    EXPECT_FALSE(note->has_value());
    EXPECT_EQ(read_file(dest), bytes) << dest;
  }
  EXPECT_EQ(names_in(temp / "out").size(), 9u);  // no temporary file left behind
}

// Runs once as an EPUB, which would be rewritten, and once as a PDF, which would be copied, so
// both ways must report the missing source alike. The folder starts empty and must still be empty
// afterwards, which rules out an empty destination as well as a leftover temporary file.
TEST(RewriteEpub, AMissingSourceFailsBeforeAnythingIsWritten) {
  TempFolder temp;
  for (FileFormat format : {FileFormat::epub, FileFormat::pdf}) {
    auto note = rewrite_epub(book_with(metadata("T")), file_at(temp / "gone.epub", format), temp / "dest.epub");
    ASSERT_FALSE(note.ok());
    EXPECT_EQ(note.error().display(), "io error: No such file or directory (os error 2)");
    EXPECT_TRUE(names_in(temp.path()).empty());
  }
}

// Title, author and language equal those in kSmall, so there is nothing to change. The loop covers
// both ways a cover can be no change: the library has none, or it has one with the same bytes as
// the cover inside the book.
TEST(RewriteEpub, AnEpubThatAlreadySaysItAllIsCopiedAsItIs) {
  TempFolder temp;
  std::string own_cover = test::jpeg_bytes("own");
  SmallEpub epub = kSmall;
  epub.cover_jpeg = own_cover;
  std::string bytes = test::small_epub_bytes(epub);
  write_file(temp / "book.epub", bytes);
  write_file(temp / "same-cover.jpg", own_cover);
  Metadata same = metadata("A Small Book", {"Ann Author"}, "en");
  for (std::optional<fs::path> cover : {std::optional<fs::path>(), std::optional<fs::path>(temp / "same-cover.jpg")}) {
    auto note = rewrite_epub(book_with(same, cover), file_at(temp / "book.epub"), temp / "copy.epub");
    ASSERT_TRUE(note.ok()) << note.error().display();
    EXPECT_FALSE(note->has_value());
    // Compares the whole archive, so a copy with equal metadata but a rewritten package document
    // would not pass.
    EXPECT_EQ(read_file(temp / "copy.epub"), bytes);
  }
}

// Every value given differs from the source, and the cover also changes type from JPEG to PNG. The
// first half reads the edits back; the second compares the two archives entry by entry.
TEST(RewriteEpub, WritesTheLibrarysMetadataAndCoverCopyingOtherEntriesRaw) {
  TempFolder temp;
  SmallEpub epub = kSmall;
  epub.cover_jpeg = test::jpeg_bytes("own");
  write_small_epub(temp / "book.epub", epub);
  write_file(temp / "new.png", test::png_bytes("library"));
  Metadata m = metadata("New Title", {"Bo", "Ann Author"}, "pl");
  m.tags = {"x"};
  auto note = rewrite_epub(book_with(m, temp / "new.png"), file_at(temp / "book.epub"), temp / "copy.epub");
  ASSERT_TRUE(note.ok()) << note.error().display();
  EXPECT_FALSE(note->has_value());

  Opened copy = open_epub(temp / "copy.epub");
  auto read = parse_opf_metadata(copy.package);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->title, "New Title");
  EXPECT_EQ(read->authors, (std::vector<std::string>{"Bo", "Ann Author"}));
  EXPECT_EQ(read->language, "pl");
  EXPECT_EQ(read->tags, std::vector<std::string>{"x"});
  // The new picture takes over the old entry's name, although that ends in .jpg and the bytes are
  // now PNG. The media type in the package therefore has to change with it, which the next check
  // looks for.
  EXPECT_EQ(entry_bytes(copy.archive, "OEBPS/images/cover.jpg"), test::png_bytes("library"));
  EXPECT_NE(copy.package.find("media-type=\"image/png\""), std::string::npos);

  // Entry order kept, "mimetype" first and stored; untouched entries copied raw.
  auto source = zip::ZipReader::open(temp / "book.epub");
  ASSERT_TRUE(source.ok());
  // Must be an ASSERT_: the loop below uses one index for both archives and would run past the end
  // of a shorter copy.
  ASSERT_EQ(copy.archive.entries().size(), source->entries().size());
  for (size_t i = 0; i < source->entries().size(); ++i) {
    const zip::ZipEntry& was = source->entry(i);
    const zip::ZipEntry& now = copy.archive.entry(i);
    EXPECT_EQ(now.name, was.name);
    // These two entries get new content and are compressed afresh, so only their method is
    // checked. For the others, an equal CRC shows the same content, and an equal compressed size
    // with the same method shows that the packed data was not made again with a different outcome.
    if (was.name == "OEBPS/content.opf" || was.name == "OEBPS/images/cover.jpg") {
      EXPECT_EQ(now.method, zip::kMethodDeflated) << now.name;
      continue;
    }
    EXPECT_EQ(now.method, was.method) << now.name;
    EXPECT_EQ(now.crc32, was.crc32) << now.name;
    EXPECT_EQ(now.compressed_size, was.compressed_size) << now.name;
  }
  // The loop only proves that the copy matches the source. This pins the position and method
  // themselves, so a source built wrongly would not go unnoticed.
  EXPECT_EQ(copy.archive.entry(0).name, "mimetype");
  EXPECT_EQ(copy.archive.entry(0).method, zip::kMethodStored);
}

// The metadata equals that of kSmall, so the cover is the only reason to rewrite. As the book has
// no cover entry to replace, a new one is added in the package's folder, after the existing
// entries so that "mimetype" stays first.
TEST(RewriteEpub, ANewCoverEntryGoesLast) {
  TempFolder temp;
  write_small_epub(temp / "book.epub", kSmall);
  write_file(temp / "new.jpg", test::jpeg_bytes("library"));
  auto note = rewrite_epub(book_with(metadata("A Small Book", {"Ann Author"}, "en"), temp / "new.jpg"),
                           file_at(temp / "book.epub"), temp / "copy.epub");
  ASSERT_TRUE(note.ok());
  EXPECT_FALSE(note->has_value());
  Opened copy = open_epub(temp / "copy.epub");
  EXPECT_EQ(copy.archive.entries().back().name, "OEBPS/kesta-cover.jpg");
  EXPECT_EQ(entry_bytes(copy.archive, "OEBPS/kesta-cover.jpg"), test::jpeg_bytes("library"));
  EXPECT_EQ(copy.archive.entry(0).name, "mimetype");
}

// The title changes in order to force a rewrite; with equal metadata a plain copy would keep the
// old cover too and prove nothing. Unlike a cover of an unsupported type, a path that leads to no
// file is passed over silently.
TEST(RewriteEpub, ACoverPathThatIsGoneOrAFolderKeepsTheEpubsCoverWithoutANote) {
  TempFolder temp;
  SmallEpub epub = kSmall;
  epub.cover_jpeg = test::jpeg_bytes("own");
  write_small_epub(temp / "book.epub", epub);
  fs::create_directories(temp / "folder.jpg");
  for (const char* cover : {"gone.jpg", "folder.jpg"}) {
    auto note =
        rewrite_epub(book_with(metadata("Changed"), temp / cover), file_at(temp / "book.epub"), temp / "copy.epub");
    ASSERT_TRUE(note.ok());
    // The note is dereferenced only when the check fails, because gtest evaluates the streamed
    // part just then, and a failure here means that a note exists.
    EXPECT_FALSE(note->has_value()) << **note;
    Opened copy = open_epub(temp / "copy.epub");
    EXPECT_EQ(parse_opf_metadata(copy.package)->title, "Changed");
    EXPECT_EQ(entry_bytes(copy.archive, "OEBPS/images/cover.jpg"), test::jpeg_bytes("own"));
  }
}

TEST(RewriteEpub, DropsByteOrderMarksFromARewrittenPackage) {
  TempFolder temp;
  EpubFixture fixture;
  // Two marks in a row, six bytes in all: removing just one would leave the package starting with
  // EF BB BF, and the starts_with check below would fail.
  fixture.package = "\xEF\xBB\xBF\xEF\xBB\xBF" + test::opf_text("<dc:title>Old</dc:title>");
  fixture.write(temp / "book.epub");
  auto note = rewrite_epub(book_with(metadata("New")), file_at(temp / "book.epub"), temp / "copy.epub");
  ASSERT_TRUE(note.ok());
  EXPECT_FALSE(note->has_value());
  Opened copy = open_epub(temp / "copy.epub");
  EXPECT_TRUE(copy.package.starts_with("<?xml"));
  EXPECT_EQ(parse_opf_metadata(copy.package)->title, "New");
}

// When the package document cannot be edited, the user still gets the book: the call succeeds, the
// copy equals the source, and the note says why. The quoted title is the library's, since the
// EPUB's own may be missing or unreadable, as in these cases.
TEST(RewriteEpub, FallsBackToAPlainCopyWithANote) {
  TempFolder temp;
  write_file(temp / "new.jpg", test::jpeg_bytes("library"));
  write_file(temp / "new.webp", "RIFF\x10\0\0\0WEBPVP8 ");
  struct Case {
    std::string what;
    std::string package;
    std::optional<std::string> cover;
    std::string title = "T";
    std::string note;
  };
  std::vector<Case> cases = {
      {"a metadata element without content", "<package version=\"2.0\"><metadata/><manifest/></package>", std::nullopt,
       "T", "\"T\" was copied without your edits: its package file has no metadata."},
      {"no metadata element at all", "<package version=\"2.0\"><manifest/></package>", std::nullopt, "T",
       "\"T\" was copied without your edits: its package file has no metadata."},
      {"an entity XML does not know inside the metadata", test::opf_text("<dc:title>Old&nbsp;one</dc:title>"),
       std::nullopt, "T", "\"T\" was copied without your edits: xml error: "},
  };
  for (const Case& c : cases) {
    EpubFixture fixture;
    fixture.package = c.package;
    std::string bytes = fixture.bytes();
    write_file(temp / "book.epub", bytes);
    std::optional<fs::path> cover;
    if (c.cover) cover = temp / *c.cover;
    auto note = rewrite_epub(book_with(metadata(c.title), cover), file_at(temp / "book.epub"), temp / "copy.epub");
    ASSERT_TRUE(note.ok()) << c.what;
    ASSERT_TRUE(note->has_value()) << c.what;
    // A note ending in ": " names its reason's kind; the rest is the XML reader's wording.
    if (c.note.ends_with(": ")) {
      EXPECT_TRUE((**note).starts_with(c.note)) << c.what << ": " << **note;
    } else {
      EXPECT_EQ(**note, c.note) << c.what;
    }
    // Nothing of a half-done edit may reach the copy, so it is compared with the source in full.
    EXPECT_EQ(read_file(temp / "copy.epub"), bytes) << c.what;
  }
}

// Only the cover is given up here. The title is still changed, so this is a rewrite with a note
// and not the plain copy of the test above.
TEST(RewriteEpub, AnUnusableCoverKeepsTheEpubsOwnWithANote) {
  TempFolder temp;
  SmallEpub epub = kSmall;
  epub.cover_jpeg = test::jpeg_bytes("own");
  write_small_epub(temp / "book.epub", epub);
  write_file(temp / "new.webp", "RIFF\x10\0\0\0WEBPVP8 ");
  auto note =
      rewrite_epub(book_with(metadata("Changed"), temp / "new.webp"), file_at(temp / "book.epub"), temp / "copy.epub");
  ASSERT_TRUE(note.ok());
  // With value_or a missing note compares as empty text and fails normally, where dereferencing an
  // empty optional would be undefined.
  EXPECT_EQ(note->value_or(""),
            "\"Changed\" was copied with its original cover: EPUB covers must be JPEG, PNG or GIF.");
  Opened copy = open_epub(temp / "copy.epub");
  EXPECT_EQ(parse_opf_metadata(copy.package)->title, "Changed");
  EXPECT_EQ(entry_bytes(copy.archive, "OEBPS/images/cover.jpg"), test::jpeg_bytes("own"));
}

// The source exists this time, so the same error text as for a missing source now comes from the
// destination, whose folder is never made.
TEST(RewriteEpub, ADestinationThatCannotBeWrittenIsAnError) {
  TempFolder temp;
  write_small_epub(temp / "book.epub", kSmall);
  auto note = rewrite_epub(book_with(metadata("Changed")), file_at(temp / "book.epub"), temp / "no-folder" / "x.epub");
  ASSERT_FALSE(note.ok());
  EXPECT_EQ(note.error().display(), "io error: No such file or directory (os error 2)");
}

TEST(RewriteEpub, ReplacesAnExistingFileOnlyWithACompleteCopy) {
  TempFolder temp;
  write_small_epub(temp / "book.epub", kSmall);
  write_file(temp / "out" / "copy.epub", "the previous file");
  auto note = rewrite_epub(book_with(metadata("Changed")), file_at(temp / "book.epub"), temp / "out" / "copy.epub");
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(parse_opf_metadata(open_epub(temp / "out" / "copy.epub").package)->title, "Changed");
  // The finished copy must have taken the old name, with nothing else beside it.
  EXPECT_EQ(names_in(temp / "out"), std::vector<std::string>{"copy.epub"});
}

// Both the rewrite (epub) and the plain copy (pdf) are cut off while writing. The earlier file
// must survive each time, so neither may write straight into the destination.
TEST(RewriteEpub, AFailureHalfWayLeavesThePreviousFileAndNoTemporaryFile) {
  TempFolder temp;
  // A fixed seed gives the same bytes in every run. Random bytes hardly compress, so the 64 KiB
  // entry keeps the output well over the 16 KiB limit even if it is deflated.
  std::mt19937 random(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  EpubFixture fixture;
  fixture.file("OEBPS/noise.bin", noise);
  write_file(temp / "book.epub", fixture.bytes());
  write_file(temp / "out" / "copy.epub", "the previous file");
  for (FileFormat format : {FileFormat::epub, FileFormat::pdf}) {
    CoreResult<std::optional<std::string>> note = std::nullopt;
    {
      // Set only after the source and the previous file are written, and confined to this block so
      // that it ends before the checks run. The result is declared outside for that reason.
      test::FileSizeLimit limit(16 * 1024);
      note =
          rewrite_epub(book_with(metadata("Changed")), file_at(temp / "book.epub", format), temp / "out" / "copy.epub");
    }
    ASSERT_FALSE(note.ok());
    EXPECT_EQ(note.error().display(), "io error: File too large (os error 27)");
    EXPECT_EQ(read_file(temp / "out" / "copy.epub"), "the previous file");
    EXPECT_EQ(names_in(temp / "out"), std::vector<std::string>{"copy.epub"});
  }
}

}  // namespace
}  // namespace kesta::epub
