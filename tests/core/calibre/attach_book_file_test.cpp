// Attaching a further file to an existing book: refreshes, refusals, covers, and what a
// failed attach leaves on the disk.
#include "core/calibre/attach_book_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/books_reader.h"
#include "core/store/import_file.h"
#include "tests/support/small_epub.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_library.h"

namespace kesta::calibre {
namespace {
namespace fs = std::filesystem;
using test::SmallEpub;
using test::TempFolder;
using test::TempLibrary;
using test::write_file;
using test::write_small_epub;

// googletest builds a new fixture for each test, so no test sees another's books. The helpers
// return values and so can't use ASSERT; they record a failure and hand back 0 or an empty record
// instead.
struct Fixture : ::testing::Test {
  TempLibrary kesta;
  TempFolder source;

  // A book created from a text file: no authors, no cover.
  std::int64_t text_book(const std::string& name = "first.txt", const std::string& content = "first") {
    // Tests that need two separate books pass different contents, since a file is recognised by
    // what it holds and not by its name.
    write_file(source / name, content);
    auto outcome = add_book_file(kesta.library(), source / name);
    EXPECT_TRUE(outcome.ok()) << outcome.error().display();
    return outcome.ok() ? outcome->book.id : 0;
  }
  BookRecord book(std::int64_t id) {
    // Reads the book afresh from the library, so a test can compare the stored state with what a
    // call returned. The result wraps an optional: both layers must hold before the double
    // dereference.
    auto found = book_by_id(kesta.library(), id);
    EXPECT_TRUE(found.ok() && *found);
    return found.ok() && *found ? **found : BookRecord{};
  }
  std::size_t files_in(const std::string& folder) {
    std::size_t n = 0;
    // Counts regular files at any depth; folders left empty don't count as leftovers.
    for (const auto& entry : fs::recursive_directory_iterator(kesta / folder)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }
};

using AttachBookFile = Fixture;

TEST_F(AttachBookFile, AddsTheFileAndAnEpubCoverToABookWithoutOne) {
  const std::int64_t id = text_book();
  // Title and author differ from the book's, so any metadata taken over from the EPUB would show
  // below.
  write_small_epub(source / "second.epub",
                   {.title = "Other", .authors = {"Epub Author"}, .cover_jpeg = "\xFF\xD8 jpeg"});
  auto attached = attach_book_file(kesta.library(), id, source / "second.epub");
  ASSERT_TRUE(attached.ok()) << attached.error().display();
  // Not set even though a file joined the book: its files go from one to two.
  EXPECT_FALSE(attached->added);
  EXPECT_EQ(attached->notes, std::vector<std::string>{});
  ASSERT_EQ(attached->book.files.size(), 2u);
  EXPECT_EQ(attached->book.files[1].format, FileFormat::epub);
  ASSERT_TRUE(attached->book.cover_path);
  EXPECT_EQ(test::read_file(*attached->book.cover_path), "\xFF\xD8 jpeg");
  EXPECT_EQ(attached->book.metadata.title, "first");  // attaching never changes metadata
  EXPECT_TRUE(attached->book.metadata.authors.empty());
}

TEST_F(AttachBookFile, ProtectedEpubsAndOtherFormatsLendNoCover) {
  const std::int64_t id = text_book();
  write_small_epub(source / "drm.epub", {.cover_jpeg = "\xFF\xD8 jpeg", .drm = true});
  write_file(source / "doc.pdf", "%PDF-1.4");
  // Both files go to the same book, one after the other, so it ends with three files. The
  // protected EPUB does carry a cover, which must not be taken.
  for (const char* name : {"drm.epub", "doc.pdf"}) {
    auto attached = attach_book_file(kesta.library(), id, source / name);
    ASSERT_TRUE(attached.ok()) << attached.error().display();
    EXPECT_EQ(attached->book.cover_path, std::nullopt) << name;
  }
  EXPECT_EQ(book(id).files.size(), 3u);
  EXPECT_EQ(book(id).files[1].protection, Protection::drm);
}

TEST_F(AttachBookFile, AFileTheBookHoldsRefreshesIt) {
  write_small_epub(source / "book.epub", {.title = "Epub", .authors = {"Author"}, .drm = false});
  const std::int64_t id = text_book("plain.txt", "plain");
  auto first = attach_book_file(kesta.library(), id, source / "book.epub");
  ASSERT_TRUE(first.ok());
  // Same bytes under another name: the attach must know the file by its content. The count stays
  // at two, and the authors that the first attach left out now arrive.
  fs::copy_file(source / "book.epub", source / "copy.epub");
  auto again = attach_book_file(kesta.library(), id, source / "copy.epub");
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again->book.files.size(), 2u);
  // The refresh gives a book without authors the EPUB's authors.
  EXPECT_EQ(again->book.metadata.authors, std::vector<std::string>{"Author"});
}

// Three refusals with three different errors. In the last one the file's content belongs to the
// second book, so the message must name that book's id, and the first book must still have its one
// file.
TEST_F(AttachBookFile, RefusesMissingBooksUnreadableFilesAndOtherBooksFiles) {
  const std::int64_t first = text_book("one.txt", "one");
  const std::int64_t second = text_book("two.txt", "two");

  auto missing_book = attach_book_file(kesta.library(), 999, source / "one.txt");
  ASSERT_FALSE(missing_book.ok());
  EXPECT_EQ(missing_book.error().display(), "not found: book 999");

  auto missing_file = attach_book_file(kesta.library(), first, source / "nothing.txt");
  ASSERT_FALSE(missing_file.ok());
  EXPECT_EQ(missing_file.error().kind, CoreError::Kind::Io);

  auto others = attach_book_file(kesta.library(), first, source / "two.txt");
  ASSERT_FALSE(others.ok());
  EXPECT_EQ(others.error().display(),
            (source / "two.txt").string() + " is already in the library as book " + std::to_string(second));
  EXPECT_EQ(book(first).files.size(), 1u);
}

TEST_F(AttachBookFile, AFailedAttachRemovesOnlyWhatItWrote) {
  const std::int64_t id = text_book();
  const std::string uuid = book(id).uuid;
  // Files of this content were written before (by an import whose book is gone), and
  // an old cover of the book lies in covers/ under the name an EPUB cover gets.
  const SmallEpub kept_epub{.title = "Kept", .cover_jpeg = "\xFF\xD8 kept", .body = "kept"};
  write_small_epub(source / "kept.epub", kept_epub);
  auto kept_source = read_source_file(kesta.library(), source / "kept.epub");
  ASSERT_TRUE(kept_source.ok());
  auto kept_stored = store_book_file(kesta.library(), *kept_source);
  // The created flag proves that this call put the file on the disk, so the attach below finds it
  // already there.
  ASSERT_TRUE(kept_stored.ok() && kept_stored->created);
  write_file(kesta / ("covers/" + uuid + ".jpg"), "old cover bytes");

  // Every insert into files now fails.
  ASSERT_TRUE(kesta.conn()
                  .execute_batch("CREATE TRIGGER no_files BEFORE INSERT ON files "
                                 "BEGIN SELECT RAISE(ABORT, 'files are closed'); END;")
                  .ok());
  // Taken after kept.epub was stored, so the baseline holds both the first text file and that
  // EPUB.
  const std::size_t books_before = files_in("books");

  // The book file is there already, so this attach writes just the cover before the insert fails.
  // The cleanup must therefore leave the book file alone, and the cover it replaced is not put
  // back to the old bytes.
  auto kept = attach_book_file(kesta.library(), id, source / "kept.epub");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().display(), "database error: files are closed");
  EXPECT_TRUE(fs::exists(kept_stored->path));                                        // there before the call: stays
  EXPECT_EQ(test::read_file(kesta / ("covers/" + uuid + ".jpg")), "\xFF\xD8 kept");  // replaced, kept

  write_small_epub(source / "new.epub", {.title = "New", .cover_jpeg = "\xFF\xD8\xFF new png?", .body = "new"});
  // With no cover under that name, the next attach creates the cover itself and so has to remove
  // it again on failure.
  fs::remove(kesta / ("covers/" + uuid + ".jpg"));
  auto fresh = attach_book_file(kesta.library(), id, source / "new.epub");
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(files_in("books"), books_before);                     // the new book file is gone again
  EXPECT_FALSE(fs::exists(kesta / ("covers/" + uuid + ".jpg")));  // and so is its new cover
  // The database must agree with the disk: still one file and no cover recorded.
  const BookRecord after = book(id);
  EXPECT_EQ(after.files.size(), 1u);
  EXPECT_EQ(after.cover_path, std::nullopt);
}

}  // namespace
}  // namespace kesta::calibre
