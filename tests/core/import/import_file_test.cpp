/*
 * Imports small books built on the spot and compares three things afterwards: the answer, the
 * database rows, and the files found below books/ and covers/. A stored book lies at books/, the
 * first two digits of its SHA-256, then the whole digest with the extension, so the tests work out
 * that path themselves and can plant things there beforehand. Most go through add_book_file in one
 * step; one test runs read_source_file, prepare_book and add_source_file apart to see what is
 * staged between them. Refused imports are checked for what they leave behind as closely as for
 * their message.
 */
#include "core/store/import_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "core/crypto/sha256.h"
#include "core/store/books_reader.h"
#include "core/store/removal.h"
#include "tests/support/epub_builder.h"
#include "tests/support/temp_library.h"
#include "tests/support/test_images.h"

namespace kesta {
namespace {

using test::EpubFixture;
using test::TempFolder;
using test::TempLibrary;

// Every regular file below a folder, as paths relative to it.
std::vector<std::string> files_under(const std::filesystem::path& folder) {
  // The iterator throws when the folder does not exist, so callers ask only for folders that are
  // there. FIFOs and directories are left out of the list, while a link to a regular file is
  // counted, because is_regular_file follows links.
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), folder).string());
  // Directory order is unspecified; sorting lets two lists be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

// Building it twice must give the same bytes: tests write two separately built copies and expect
// them to be one content.
EpubFixture rich_epub() {
  EpubFixture epub;
  // The second creator has the role "ill", so it must not turn up among the authors, and the
  // series comes from calibre's own meta elements.
  epub.metadata_xml =
      "<dc:title>The Left Hand</dc:title><dc:creator>Ursula</dc:creator><dc:creator opf:role=\"ill\">Ilse</dc:creator>"
      "<dc:language>en</dc:language><dc:identifier>urn:isbn:9780441478125</dc:identifier>"
      "<dc:subject>SF</dc:subject><dc:date>1969-03</dc:date>"
      "<meta name=\"calibre:series\" content=\"Hainish\"/><meta name=\"calibre:series_index\" content=\"4\"/>";
  epub.manifest_xml =
      "<item id=\"cover\" href=\"images/Cover.JPEG\" media-type=\"image/jpeg\" properties=\"cover-image\"/>";
  // The manifest's href is relative to the package document's folder, so images/Cover.JPEG there
  // is the entry OEBPS/images/Cover.JPEG here. The upper-case extension is deliberate: the stored
  // cover's name must show it in lower case.
  epub.file("OEBPS/images/Cover.JPEG", test::jpeg_bytes("left hand"));
  return epub;
}

// GoogleTest makes a new object for each test, so each starts with an empty library. The sources
// lie in a folder of their own, and what is found below books/ or covers/ was therefore not put
// there by writing a source.
class ImportFile : public ::testing::Test {
 protected:
  // For imports that are expected to succeed. A failure is recorded but does not stop the test,
  // which goes on with an empty outcome; tests that expect a refusal call add_book_file themselves
  // to get at the error.
  ImportOutcome import(const std::filesystem::path& path) {
    auto outcome = add_book_file(library_.library(), path);
    EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().display());
    return outcome.ok() ? std::move(outcome).value() : ImportOutcome{};
  }
  std::int64_t count(const std::string& sql) { return test::count(library_.library(), sql); }

  TempLibrary library_;
  TempFolder sources_;
};

TEST_F(ImportFile, AddsAPlainEpubWithItsMetadataAndCover) {
  std::string bytes = rich_epub().bytes();
  test::write_file(sources_ / "left hand.epub", bytes);
  ImportOutcome outcome = import(sources_ / "left hand.epub");
  EXPECT_TRUE(outcome.added);
  EXPECT_TRUE(outcome.notes.empty());

  const BookRecord& book = outcome.book;
  EXPECT_EQ(book.metadata.title, "The Left Hand");
  // Ilse, the illustrator, is left out.
  EXPECT_EQ(book.metadata.authors, std::vector<std::string>{"Ursula"});
  EXPECT_EQ(book.metadata.language, "en");
  EXPECT_EQ(book.metadata.identifiers, std::vector<std::string>{"urn:isbn:9780441478125"});
  EXPECT_EQ(book.metadata.tags, std::vector<std::string>{"SF"});
  EXPECT_EQ(book.metadata.published, "1969-03");
  EXPECT_EQ(book.metadata.series, "Hainish");
  EXPECT_EQ(book.metadata.series_index, 4.0);
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(book.uuid.size(), 36u);

  // The address is worked out from the source's bytes, independently of what the import reports.
  // For a digest that starts with "ab" the file is books/ab/ab….epub.
  std::string sha = sha256_hex(bytes);
  std::string stored = "books/" + sha.substr(0, 2) + "/" + sha + ".epub";
  ASSERT_EQ(book.files.size(), 1u);
  EXPECT_EQ(book.files[0].format, FileFormat::epub);
  EXPECT_EQ(book.files[0].protection, Protection::none);
  EXPECT_EQ(book.files[0].size, bytes.size());
  EXPECT_EQ(book.files[0].sha256, sha);
  // The record answers the path joined to the library's folder, while the row checked next holds
  // it relative to that folder. The cover's path below follows the same rule.
  EXPECT_EQ(book.files[0].path, (library_.folder() / stored).string());
  EXPECT_EQ(test::text_of(library_.library(), "SELECT path FROM files"), stored);
  EXPECT_EQ(test::read_file(library_ / stored), bytes);

  // The cover keeps the extension of its entry, lower-cased (at most five characters).
  std::string cover = "covers/" + book.uuid + ".jpeg";
  EXPECT_EQ(test::text_of(library_.library(), "SELECT cover_path FROM books"), cover);
  EXPECT_EQ(book.cover_path, (library_.folder() / cover).string());
  EXPECT_EQ(test::read_file(library_ / cover), test::jpeg_bytes("left hand"));
  // Nothing else is left behind: no temporary files.
  EXPECT_EQ(files_under(library_ / "books"), std::vector<std::string>{stored.substr(6)});
  // files_under answers paths relative to the folder it is given, so the seven characters of
  // "covers/" are cut off here, as the six of "books/" are above.
  EXPECT_EQ(files_under(library_ / "covers"), std::vector<std::string>{cover.substr(7)});
}

TEST_F(ImportFile, KeepsOneCopyOfOneContent) {
  test::write_file(sources_ / "a.epub", rich_epub().bytes());
  // Another name and an upper-case extension, but the same bytes: what is recognised is the
  // content.
  test::write_file(sources_ / "copy under another name.EPUB", rich_epub().bytes());
  ImportOutcome first = import(sources_ / "a.epub");
  ImportOutcome again = import(sources_ / "a.epub");
  ImportOutcome copy = import(sources_ / "copy under another name.EPUB");
  EXPECT_TRUE(first.added);
  EXPECT_FALSE(again.added);
  EXPECT_FALSE(copy.added);
  EXPECT_EQ(again.book.id, first.book.id);
  // The whole record is compared, so finding a known book must not alter any of its fields, its
  // file's path included.
  EXPECT_EQ(copy.book, first.book);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(files_under(library_ / "books").size(), 1u);
  EXPECT_EQ(files_under(library_ / "covers").size(), 1u);
}

// Files read and prepared before the library is taken (as the page's next file is): the
// same content prepared twice before either is recorded gives one book, its cover named
// only when it is recorded, and the second preparation leaves nothing behind.
TEST_F(ImportFile, ContentPreparedTwiceBeforeEitherIsRecordedIsOneBook) {
  test::write_file(sources_ / "a.epub", rich_epub().bytes());
  test::write_file(sources_ / "b.epub", rich_epub().bytes());
  const OptionalFolder folder = library_.folder();
  // Both steps take the folder and no Library, so nothing can be recorded here. The book is
  // prepared from the source before the source is moved into the pair; the other order would
  // prepare it from a moved-from value.
  auto prepared = [&](const char* name) {
    auto source = read_source_file(folder, sources_ / name);
    EXPECT_TRUE(source.ok());
    PreparedBook book = prepare_book(folder, *source);
    EXPECT_TRUE(book.metadata.ok());
    return std::pair{std::move(source).value(), std::move(book)};
  };
  auto [first_source, first_book] = prepared("a.epub");
  auto [second_source, second_book] = prepared("b.epub");
  // Counts the files that already have their final name, telling them from staged ones by
  // is_staged_temp_name.
  const auto named = [](const std::filesystem::path& folder) {
    std::vector<std::string> names = files_under(folder);
    return std::count_if(names.begin(), names.end(), [](const std::string& name) {
      return !is_staged_temp_name(std::filesystem::path(name).filename().string());
    });
  };
  EXPECT_EQ(named(library_ / "covers"), 0);  // staged, not named yet
  // One staged cover for each preparation, since neither knows of the other.
  EXPECT_EQ(files_under(library_ / "covers").size(), 2u);

  auto first = add_source_file(library_.library(), std::move(first_source), std::move(first_book));
  // By now the first has been recorded, so the second is found by its content although it was
  // prepared when the library was still empty.
  auto second = add_source_file(library_.library(), std::move(second_source), std::move(second_book));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(first->added);
  EXPECT_FALSE(second->added);
  EXPECT_EQ(second->book, first->book);
  ASSERT_TRUE(first->book.cover_path);
  EXPECT_EQ(test::read_file(*first->book.cover_path), test::jpeg_bytes("left hand"));
  // The cover is named after the UUID of the recorded book. An exact list also proves that the
  // second preparation's staged cover is gone.
  EXPECT_EQ(files_under(library_ / "covers"), std::vector<std::string>{first->book.uuid + ".jpeg"});
  EXPECT_EQ(files_under(library_ / "books").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
}

TEST_F(ImportFile, NamesOtherFilesAfterTheirFileName) {
  struct Case {
    // The title, extension, format and protection are what the import should answer; the last two
    // are compared in their text form.
    std::string name, content, title, stored_extension, format, protection;
  };
  // Only the last extension is split off, so Report.Final.PDF keeps "Report.Final" as its title. A
  // name without an extension is stored as bin, and so is .hidden, whose leading dot begins the
  // name and no extension. A name that ends in a dot has an empty extension and is stored with the
  // bare dot. The broken archive named .epub is still taken, with its protection unknown, unlike
  // the readable EPUB without a container that a later test sees refused.
  std::vector<Case> cases = {
      {"Report.Final.PDF", test::pdf_bytes(), "Report.Final", "pdf", "pdf", "none"},
      {"notes", "plain text without extension", "notes", "bin", "unknown", "unknown"},
      {"story.txt", "Once upon a time", "story", "txt", "txt", "none"},
      {"locked.mobi", test::palmdb_bytes(2), "locked", "mobi", "mobi", "drm"},
      {"comic.cbz", test::cbz_bytes(), "comic", "cbz", "cbz", "none"},
      {"not really.epub", "PK\x03\x04 broken", "not really", "epub", "epub", "unknown"},
      {".hidden", "dot file", ".hidden", "bin", "unknown", "unknown"},
      {"ends with dot.", "dot", "ends with dot", "", "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    // The contents must differ from case to case: a repeated one would be found as the earlier
    // book and not be added.
    test::write_file(sources_ / c.name, c.content);
    ImportOutcome outcome = import(sources_ / c.name);
    EXPECT_TRUE(outcome.added) << c.name;
    // Comparing the whole metadata shows that nothing but the title is set.
    EXPECT_EQ(outcome.book.metadata, test::titled(c.title)) << c.name;
    EXPECT_EQ(outcome.book.cover_path, std::nullopt) << c.name;
    ASSERT_EQ(outcome.book.files.size(), 1u);
    std::string sha = sha256_hex(c.content);
    EXPECT_EQ(outcome.book.files[0].path,
              (library_.folder() / "books" / sha.substr(0, 2) / (sha + "." + c.stored_extension)).string())
        << c.name;
    EXPECT_EQ(to_text(outcome.book.files[0].format), c.format) << c.name;
    EXPECT_EQ(to_text(outcome.book.files[0].protection), c.protection) << c.name;
  }
  // A path without a file name gives no title to take, and the byte FF on the next line never
  // occurs in UTF-8, so both fall back to the same word.
  EXPECT_EQ(metadata_from_file_name("/").title, "Untitled");
  EXPECT_EQ(metadata_from_file_name("a/b/bad\xFF.epub").title, "Untitled");
}

TEST_F(ImportFile, TreatsAnEpubWithDrmLikeAnyOtherFile) {
  EpubFixture epub = rich_epub();
  // This entry alone makes the difference: the package still holds readable metadata and a cover,
  // yet the title comes from the file name and neither authors nor cover are taken.
  epub.file("META-INF/rights.xml", "<rights/>");
  test::write_file(sources_ / "protected.epub", epub.bytes());
  ImportOutcome outcome = import(sources_ / "protected.epub");
  EXPECT_EQ(outcome.book.metadata, test::titled("protected"));
  EXPECT_EQ(outcome.book.cover_path, std::nullopt);
  EXPECT_EQ(outcome.book.files[0].protection, Protection::drm);
  EXPECT_TRUE(files_under(library_ / "covers").empty());
}

TEST_F(ImportFile, TakesTheFileNameForABlankTitleAndKeepsTheRest) {
  EpubFixture epub;
  // A title of nothing but spaces counts as missing, and only the title is replaced; the creator
  // beside it is still used.
  epub.metadata_xml = "<dc:title>  </dc:title><dc:creator>Someone</dc:creator>";
  test::write_file(sources_ / "Blank Title.epub", epub.bytes());
  ImportOutcome outcome = import(sources_ / "Blank Title.epub");
  EXPECT_EQ(outcome.book.metadata.title, "Blank Title");
  EXPECT_EQ(outcome.book.metadata.authors, std::vector<std::string>{"Someone"});
  // Without a declared cover: no cover and no note.
  EXPECT_EQ(outcome.book.cover_path, std::nullopt);
  EXPECT_TRUE(outcome.notes.empty());
}

TEST_F(ImportFile, ImportsABookWhoseCoverIsMissingWithANote) {
  EpubFixture epub;
  // The manifest names a cover, but no such entry is added to the archive. That is worth a note
  // and does not stop the import, whereas a book that declares no cover gets no note.
  epub.manifest_xml = "<item id=\"c\" href=\"images/cover.jpg\" properties=\"cover-image\"/>";
  test::write_file(sources_ / "no cover.epub", epub.bytes());
  ImportOutcome outcome = import(sources_ / "no cover.epub");
  EXPECT_TRUE(outcome.added);
  EXPECT_EQ(outcome.book.cover_path, std::nullopt);
  EXPECT_EQ(outcome.notes, std::vector<std::string>{(sources_ / "no cover.epub").string() +
                                                    ": imported without a cover (cover 'images/cover.jpg' is declared "
                                                    "but missing from the EPUB)"});
}

// A book the import did not add is not said to come in without a cover: the same file
// imported again, or a copy of it under another name, finds the book and says nothing of
// the cover its file still cannot give.
TEST_F(ImportFile, TellsOfAMissingCoverOnlyForTheBookItAdds) {
  EpubFixture epub;
  epub.manifest_xml = "<item id=\"c\" href=\"images/cover.jpg\" properties=\"cover-image\"/>";
  test::write_file(sources_ / "no cover.epub", epub.bytes());
  test::write_file(sources_ / "copy.epub", epub.bytes());
  ImportOutcome first = import(sources_ / "no cover.epub");
  ASSERT_TRUE(first.added);
  // Makes sure the file does cause a note when it is added; without this, the empty notes below
  // would prove nothing.
  ASSERT_EQ(first.notes.size(), 1u);
  for (const char* again : {"no cover.epub", "copy.epub"}) {
    SCOPED_TRACE(again);
    ImportOutcome outcome = import(sources_ / again);
    EXPECT_FALSE(outcome.added);
    EXPECT_EQ(outcome.book.id, first.book.id);
    EXPECT_EQ(outcome.book.cover_path, std::nullopt);
    EXPECT_EQ(outcome.notes, std::vector<std::string>{});
  }
}

// A drawn cover is kept whatever its document type declares (it is only ever drawn by a
// bounded child, never by the web view); one whose text cannot be read comes in
// without it, with a note that says why.
TEST_F(ImportFile, KeepsADrawnCoverWhoseTextCanBeRead) {
  // The quoted system identifier contains a ">", so the document type does not end at the first
  // one.
  const std::string plain = "<!DOCTYPE svg SYSTEM 'a>b'><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  struct Case {
    const char* name;
    std::string drawing;
    bool kept;
  };
  // The last drawing declares UTF-16 but is written with one byte for each character, so its text
  // cannot be decoded as declared. The others are readable, whatever their encoding or entities.
  const Case cases[] = {
      {"plain.epub", plain, true},
      {"illustrator.epub", test::illustrator_svg(), true},
      {"latin2.epub", test::latin2_svg(), true},
      {"laughs.epub", test::entity_bomb_svg(), true},
      {"utf16.epub", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><svg/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpubFixture epub;
    epub.manifest_xml = "<item id=\"c\" href=\"cover.svg\" media-type=\"image/svg+xml\" properties=\"cover-image\"/>";
    epub.file("OEBPS/cover.svg", c.drawing);
    test::write_file(sources_ / c.name, epub.bytes());
    ImportOutcome outcome = import(sources_ / c.name);
    EXPECT_TRUE(outcome.added);
    EXPECT_EQ(outcome.book.cover_path.has_value(), c.kept);
    if (c.kept) {
      // The drawing is stored byte for byte; it is neither re-encoded nor has its entities
      // expanded.
      EXPECT_EQ(test::read_file(*outcome.book.cover_path), c.drawing);
      EXPECT_TRUE(outcome.notes.empty());
    } else {
      EXPECT_EQ(outcome.notes,
                std::vector<std::string>{(sources_ / c.name).string() +
                                         ": imported without a cover (Cover drawing's text cannot be read)"});
    }
  }
  // Four of the five cases keep their cover; the refused one must leave no file, not even a staged
  // one.
  EXPECT_EQ(files_under(library_ / "covers").size(), 4u);
}

TEST_F(ImportFile, RefusesAPlainEpubWithoutContainerAndWritesNothing) {
  EpubFixture epub;
  // The archive itself is sound and lacks only the container that leads to the package document,
  // so this is an error and not a fallback to the file name.
  epub.container = std::nullopt;
  test::write_file(sources_ / "broken.epub", epub.bytes());
  auto outcome = add_book_file(library_.library(), sources_ / "broken.epub");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "archive error: specified file not found in archive");
  EXPECT_TRUE(files_under(library_ / "books").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  // A source that does not exist answers the system's own error, in the same wording as other
  // failures of reading and writing.
  auto missing = add_book_file(library_.library(), sources_ / "nothing.pdf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");
}

TEST_F(ImportFile, LeavesNothingBehindWhenTheRowsCannotBeWritten) {
  // The trigger stops the row in files and lets one in books through. That no book is counted
  // afterwards shows that the two rows are written together or not at all.
  ASSERT_TRUE(
      library_.conn()
          .execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;")
          .ok());
  std::string bytes = rich_epub().bytes();
  test::write_file(sources_ / "a.epub", bytes);
  auto outcome = add_book_file(library_.library(), sources_ / "a.epub");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().display(), "database error: refused");
  // The copied book and its cover must go as well, since no row would ever lead to them.
  EXPECT_TRUE(files_under(library_ / "books").empty());
  EXPECT_TRUE(files_under(library_ / "covers").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);

  // A book file that was there before this import is not this import's to delete.
  std::string sha = sha256_hex(bytes);
  std::filesystem::path earlier = library_ / ("books/" + sha.substr(0, 2) + "/" + sha + ".epub");
  // The trigger is still in place, so the second import fails in the same way, but this time its
  // book's address is already taken by a sound copy.
  test::write_file(earlier, bytes);
  ASSERT_FALSE(add_book_file(library_.library(), sources_ / "a.epub").ok());
  EXPECT_TRUE(std::filesystem::exists(earlier));
  EXPECT_TRUE(files_under(library_ / "covers").empty());
}

TEST_F(ImportFile, WritesAgainAFileCutShortUnderItsContentAddress) {
  std::string bytes = rich_epub().bytes();
  std::string sha = sha256_hex(bytes);
  std::filesystem::path address = library_ / ("books/" + sha.substr(0, 2) + "/" + sha + ".epub");
  // The right name with only the first 100 bytes, and no row for it. An import that went by the
  // name alone would record a book whose file is cut short.
  test::write_file(address, bytes.substr(0, 100));
  test::write_file(sources_ / "a.epub", bytes);
  ImportOutcome outcome = import(sources_ / "a.epub");
  EXPECT_TRUE(outcome.added);
  EXPECT_EQ(test::read_file(address), bytes);
}

TEST_F(ImportFile, OnlyARegularFileOfTheRightSizeCountsAsStoredUnderItsContentAddress) {
  std::string bytes = rich_epub().bytes();
  std::string sha = sha256_hex(bytes);
  std::filesystem::path address = library_ / ("books/" + sha.substr(0, 2) + "/" + sha + ".epub");
  test::write_file(sources_ / "a.epub", bytes);
  // mkfifo makes no parent folders, and the digest's two-digit folder does not exist before the
  // first import.
  std::filesystem::create_directories(address.parent_path());

  // A pipe or a link there is no book file: the book's bytes take its place.
  ASSERT_EQ(::mkfifo(address.c_str(), 0644), 0);
  ImportOutcome outcome = import(sources_ / "a.epub");
  EXPECT_TRUE(outcome.added);
  // symlink_status looks at the entry itself; a plain status would follow a link and take its
  // target for the stored file.
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(address)));
  EXPECT_EQ(test::read_file(address), bytes);

  // Without its rows the book is unknown again, so the next import has to look at the address once
  // more. The file itself stays there after a removal, which is why it is removed by hand before
  // the link is made.
  ASSERT_TRUE(remove_book(library_.library().conn, outcome.book.id).ok());
  // As long as the book but with other content: a check that followed the link and compared sizes
  // would accept it.
  test::write_file(sources_ / "same size.epub", std::string(bytes.size(), 'x'));
  std::filesystem::remove(address);
  std::filesystem::create_symlink(sources_ / "same size.epub", address);
  ImportOutcome again = import(sources_ / "a.epub");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(address)));
  EXPECT_EQ(test::read_file(address), bytes);
  // The link was replaced and not written through; otherwise its target would now hold the book's
  // bytes.
  EXPECT_EQ(test::read_file(sources_ / "same size.epub"), std::string(bytes.size(), 'x'));

  // A folder cannot be replaced: the import fails and records nothing.
  ASSERT_TRUE(remove_book(library_.library().conn, again.book.id).ok());
  std::filesystem::remove(address);
  // The folder has something in it, so it cannot be quietly replaced by a file either.
  std::filesystem::create_directories(address / "inside");
  // Earlier imports in this test may have left covers here, so the refused import is measured
  // against this list and not against an empty folder.
  const std::vector<std::string> covers = files_under(library_ / "covers");
  auto refused = add_book_file(library_.library(), sources_ / "a.epub");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "io error: Is a directory (os error 21)");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(address / "inside"));
  // Nor does the cover taken from it stay.
  EXPECT_EQ(files_under(library_ / "covers"), covers);
}

TEST_F(ImportFile, RefreshesABookWhoseFileNowReadsAsAPlainEpub) {
  std::string bytes = rich_epub().bytes();
  // A book recorded earlier with nothing but a title, whose file has the same digest as the
  // source. The path in its row leads to no file, and only the digest ties the two together.
  std::int64_t id = test::insert_book(library_.library(), {.metadata = test::titled("Kept title")});
  test::insert_file(library_.library(), id,
                    {.protection = "unknown", .path = "books/xx/old.epub", .size = 1, .sha256 = sha256_hex(bytes)});
  test::write_file(sources_ / "a.epub", bytes);
  ImportOutcome outcome = import(sources_ / "a.epub");
  EXPECT_FALSE(outcome.added);
  EXPECT_EQ(outcome.book.id, id);
  // The refresh fills in authors and a cover, which the book lacked, and corrects the protection.
  // It leaves the title alone and does not take over the language, although the EPUB gives one.
  EXPECT_EQ(outcome.book.metadata.title, "Kept title");
  EXPECT_EQ(outcome.book.metadata.authors, std::vector<std::string>{"Ursula"});
  EXPECT_EQ(outcome.book.metadata.language, std::nullopt);
  EXPECT_EQ(outcome.book.files[0].protection, Protection::none);
  ASSERT_TRUE(outcome.book.cover_path);
  EXPECT_EQ(test::read_file(*outcome.book.cover_path), test::jpeg_bytes("left hand"));
  EXPECT_TRUE(files_under(library_ / "books").empty());  // nothing copied

  // A book with authors and a cover of its own keeps both.
  ASSERT_TRUE(library_.conn()
                  .execute("UPDATE books SET metadata = ?1",
                           "{\"title\":\"T\",\"authors\":[\"Other\"],"
                           "\"identifiers\":[],\"tags\":[]}")
                  .ok());
  // Placed and recorded by hand, with a name and a format that the import would not have chosen,
  // so a replaced cover could not go unnoticed.
  std::filesystem::path own_cover = library_ / "covers/own.png";
  test::write_file(own_cover, test::png_bytes());
  ASSERT_TRUE(library_.conn().execute("UPDATE books SET cover_path = 'covers/own.png'").ok());
  outcome = import(sources_ / "a.epub");
  EXPECT_EQ(outcome.book.metadata.authors, std::vector<std::string>{"Other"});
  EXPECT_EQ(outcome.book.cover_path, own_cover.string());
}

TEST_F(ImportFile, KeepsACoverThatIsOnItsWayFromTheAccount) {
  std::string bytes = rich_epub().bytes();
  // Stands in for the digest of a cover that is not on this disk; 64 characters is the length of a
  // SHA-256 in hexadecimal.
  std::string sha(64, 'c');
  std::string awaited = "covers/" + sha + ".jpg";
  std::int64_t id = test::insert_book(library_.library(), {.uuid = "b1", .metadata = test::titled("T")});
  test::insert_file(library_.library(), id, {.path = "books/xx/old.epub", .size = 1, .sha256 = sha256_hex(bytes)});
  test::write_file(sources_ / "a.epub", bytes);
  // Sets the book up as a sync would leave it: the row's cover path names a file that is not
  // there. With true, the fields also get an entry "u:" followed by the digest, which marks the
  // cover as held by the account; with false the object is closed without it.
  auto synced = [&](bool account_holds_it) {
    std::string fields = R"({"cover":[{"ext":"jpg","sha":")" + sha + R"("},1],"title":["T",1])" +
                         (account_holds_it ? R"(,"u:)" + sha + R"(":[true,1]})" : "}");
    // The second call replaces the item of the first, so the two states never exist side by side.
    // The key b1 is the UUID given to the book above.
    ASSERT_TRUE(
        library_.conn()
            .execute("INSERT OR REPLACE INTO sync_items (kind, key, fields, dirty) VALUES ('book', 'b1', ?1, '[]')",
                     fields)
            .ok());
    ASSERT_TRUE(library_.conn().execute("UPDATE books SET cover_path = ?1", awaited).ok());
  };
  synced(true);
  import(sources_ / "a.epub");
  EXPECT_EQ(test::text_of(library_.library(), "SELECT cover_path FROM books"), awaited)
      << "the next sync brings the file under this path";
  // The EPUB's own cover is not stored, not even unused beside the awaited path.
  EXPECT_TRUE(files_under(library_ / "covers").empty());

  // A cover the account does not hold is not on its way: the book's own cover is taken.
  synced(false);
  // The same path and the same missing file as before; only the account's entry is gone, and that
  // alone decides that the import may supply a cover.
  ImportOutcome outcome = import(sources_ / "a.epub");
  ASSERT_TRUE(outcome.book.cover_path);
  EXPECT_EQ(test::read_file(*outcome.book.cover_path), test::jpeg_bytes("left hand"));
}

TEST_F(ImportFile, ImportsARemovedBookAsANewOneWithoutCopyingAgain) {
  test::write_file(sources_ / "a.epub", rich_epub().bytes());
  ImportOutcome first = import(sources_ / "a.epub");
  auto stored = std::filesystem::path(first.book.files[0].path);
  // Remembered to tell a file that was left in place from one written again with the same bytes.
  auto written_at = std::filesystem::last_write_time(stored);
  ASSERT_TRUE(remove_book(library_.conn(), first.book.id).ok());
  ImportOutcome again = import(sources_ / "a.epub");
  EXPECT_TRUE(again.added);
  // The removed book does not come back: the new one shares its file but has an identity of its
  // own.
  EXPECT_NE(again.book.uuid, first.book.uuid);
  EXPECT_EQ(again.book.files[0].path, first.book.files[0].path);
  EXPECT_EQ(std::filesystem::last_write_time(stored), written_at);
  EXPECT_EQ(files_under(library_ / "books").size(), 1u);
}

TEST(ImportFileWithoutFolder, KeepsTheSourcePathAndNoCover) {
  TempFolder folder;
  // This library is a bare database file, so there is no books/ or covers/ to copy into. The
  // record then points at the source where it lies, and that file has to stay there.
  auto library = open_library_without_folder(folder / "plain.db");
  ASSERT_TRUE(library.ok());
  test::write_file(folder / "a.epub", rich_epub().bytes());
  auto outcome = add_book_file(*library, folder / "a.epub");
  ASSERT_TRUE(outcome.ok()) << outcome.error().display();
  EXPECT_EQ(outcome->book.files[0].path, (folder / "a.epub").string());
  EXPECT_EQ(outcome->book.cover_path, std::nullopt);
  EXPECT_EQ(outcome->book.metadata.title, "The Left Hand");
  // The EPUB does have a cover, but leaving it out here is no failure and so earns no note.
  EXPECT_TRUE(outcome->notes.empty());
}

// Texts no real book holds are cut where they enter, at a character boundary, with one
// note on the import; characters a package document cannot carry are left out quietly.
TEST_F(ImportFile, CutsOverLongMetadataOfAPackageAndNotesIt) {
  auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The texts are numbered n0, n1 and so on, which keeps them distinct and lets a check name the
  // last one kept.
  auto elements = [](std::string_view open, std::string_view close, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += std::string(open) + "n" + std::to_string(i) + std::string(close);
    return out;
  };
  // The check looks at the metadata that was answered, and cut says whether the note is expected.
  // Limits count bytes: after 4095 letters a two-byte character would end at byte 4097, past the
  // 4096 a title may have, so it is dropped whole and 4095 bytes remain.
  struct Case {
    const char* what;
    std::string extra_xml;  // beside a title, unless it holds one
    std::function<void(const Metadata&)> check;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"a 25 MB title", "<dc:title>" + std::string(25'000'000, 't') + "</dc:title>",
       [](const Metadata& m) { EXPECT_EQ(m.title, std::string(4096, 't')); }, true},
      {"a title cut inside a character keeps the character whole",
       "<dc:title>" + std::string(4095, 'a') + repeated("\xC3\xA9", 10) + "</dc:title>",
       [](const Metadata& m) { EXPECT_EQ(m.title, std::string(4095, 'a')); }, true},
      {"a 1 MB description",
       "<dc:title>T</dc:title><dc:description>" + repeated("\xE2\x82\xAC", 400'000) + "</dc:description>",
       [&](const Metadata& m) {
         ASSERT_TRUE(m.description);
         // 87,381 characters of three bytes make 262,143 bytes; one more would end at 262,146.
         EXPECT_EQ(m.description->size(), 262'143u);  // whole three-byte characters
         EXPECT_EQ(*m.description, repeated("\xE2\x82\xAC", 87'381));
       },
       true},
      {"1,200 creators", "<dc:title>T</dc:title>" + elements("<dc:creator>", "</dc:creator>", 1200),
       [](const Metadata& m) {
         ASSERT_EQ(m.authors.size(), 1000u);
         // The first thousand are kept in their order, n0 to n999, and the rest is dropped.
         EXPECT_EQ(m.authors.back(), "n999");
       },
       true},
      {"1,200 subjects and identifiers",
       "<dc:title>T</dc:title>" + elements("<dc:subject>", "</dc:subject>", 1200) +
           elements("<dc:identifier>", "</dc:identifier>", 1200),
       [](const Metadata& m) {
         EXPECT_EQ(m.tags.size(), 1000u);
         EXPECT_EQ(m.identifiers.size(), 1000u);
       },
       true},
      {"a long author, subject, identifier, publisher, language and series",
       "<dc:title>T</dc:title><dc:creator>" + std::string(5000, 'c') + "</dc:creator><dc:subject>" +
           std::string(5000, 's') + "</dc:subject><dc:identifier>isbn:" + std::string(5000, '1') +
           "</dc:identifier><dc:publisher>" + std::string(5000, 'p') + "</dc:publisher><dc:language>" +
           std::string(5000, 'l') + "</dc:language><meta name=\"calibre:series\" content=\"" + std::string(5000, 'r') +
           "\"/>",
       [](const Metadata& m) {
         EXPECT_EQ(m.authors, std::vector<std::string>{std::string(4096, 'c')});
         EXPECT_EQ(m.tags, std::vector<std::string>{std::string(4096, 's')});
         // The limit covers the prefix too: five bytes of "isbn:" and 4091 digits make 4096.
         EXPECT_EQ(m.identifiers, std::vector<std::string>{"isbn:" + std::string(4091, '1')});
         EXPECT_EQ(m.publisher, std::string(4096, 'p'));
         EXPECT_EQ(m.language, std::string(4096, 'l'));
         EXPECT_EQ(m.series, std::string(4096, 'r'));
       },
       true},
      {"a title of 4096 bytes exactly is kept whole", "<dc:title>" + std::string(4096, 'k') + "</dc:title>",
       [](const Metadata& m) { EXPECT_EQ(m.title, std::string(4096, 'k')); }, false},
      {"control characters XML 1.0 carries but no text should hold",
       "<dc:title>A&#x85;B&#x7F;C&#x9F;D</dc:title><dc:creator>E&#x80;F</dc:creator>",
       [](const Metadata& m) {
         // The references stand for the control characters 85, 7F and 9F. They vanish without a
         // gap, and since nothing was too long the import carries no note.
         EXPECT_EQ(m.title, "ABCD");
         EXPECT_EQ(m.authors, std::vector<std::string>{"EF"});
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EpubFixture epub;
    epub.metadata_xml = c.extra_xml;
    // The running number gives each case its own file, so the path expected in the note is
    // unmistakable.
    std::filesystem::path path = sources_ / ("case" + std::to_string(n++) + ".epub");
    epub.write(path);
    ImportOutcome outcome = import(path);
    c.check(outcome.book.metadata);
    std::vector<std::string> expected;
    // One note is expected however many fields were cut: the case with six overlong texts gets a
    // single one as well.
    if (c.cut) expected.push_back(path.string() + ": some of its metadata was longer than Kesta keeps and was cut");
    EXPECT_EQ(outcome.notes, expected);
    // What was stored is what was answered.
    auto stored = book_by_id(library_.library(), outcome.book.id);
    ASSERT_TRUE(stored.ok() && *stored);
    EXPECT_EQ((*stored)->metadata, outcome.book.metadata);
  }
}

}  // namespace
}  // namespace kesta
