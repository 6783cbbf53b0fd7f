/*
 * Checks the edits made to a stored book: its rating, single columns, metadata patches and covers.
 * Each test works in its own temporary library, makes an edit, then reads the result back through
 * SQL, the books reader or the disk, so that a returned record alone does not count as proof.
 * Refused edits are compared by their displayed message, and where it matters the stored value is
 * read again to show that it did not change.
 */
#include <gtest/gtest.h>

#include "core/crypto/sha256.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "tests/support/temp_library.h"

namespace kesta {
namespace {

using test::insert_book;
using test::TempLibrary;
using test::titled;

std::string message(const CoreResult<void>& result) { return result.ok() ? "ok" : result.error().display(); }

TEST(UpdateRating, ChecksTheRangeAndTheBook) {
  TempLibrary temp;
  std::int64_t id = insert_book(temp.library(), {.metadata = titled("T"), .rating = 3});
  // quote() turns an SQL NULL into the text NULL, so a cleared rating can be compared like any
  // other value.
  auto rating = [&] { return test::text_of(temp.library(), "SELECT quote(rating) FROM books"); };
  EXPECT_EQ(message(update_rating(temp.library(), id, 0)), "Rating must be between 1 and 5");
  EXPECT_EQ(message(update_rating(temp.library(), id, 6)), "Rating must be between 1 and 5");
  EXPECT_EQ(rating(), "3");
  EXPECT_EQ(message(update_rating(temp.library(), id, 5)), "ok");
  EXPECT_EQ(rating(), "5");
  EXPECT_EQ(message(update_rating(temp.library(), id, 1)), "ok");
  EXPECT_EQ(rating(), "1");
  EXPECT_EQ(message(update_rating(temp.library(), id, std::nullopt)), "ok");
  EXPECT_EQ(rating(), "NULL");
  // The library holds one book, so id + 1 names none.
  EXPECT_EQ(message(update_rating(temp.library(), id + 1, 2)), "not found: book " + std::to_string(id + 1));
}

TEST(SetBookColumn, WritesStarAndPosition) {
  TempLibrary temp;
  std::int64_t id = insert_book(temp.library(), {.metadata = titled("T")});
  EXPECT_EQ(message(set_book_column(temp.library(), id, BookColumn::starred, "1")), "ok");
  // The star is handed over as the text "1", yet the row must hold an integer; typeof in front of
  // the value shows both at once.
  EXPECT_EQ(test::text_of(temp.library(), "SELECT typeof(starred) || starred FROM books"), "integer1");
  std::string position = position_json({"c", 3, 0.5});
  EXPECT_EQ(message(set_book_column(temp.library(), id, BookColumn::position, position)), "ok");
  EXPECT_EQ((*book_by_id(temp.library(), id))->position, (ReadingPosition{"c", 3, 0.5}));
  EXPECT_EQ(message(set_book_column(temp.library(), 99, BookColumn::starred, "0")), "not found: book 99");
}

TEST(ApplyMetadataPatch, ReplacesPresentFieldsThenAddsTags) {
  TempLibrary temp;
  Metadata stored = titled("Old", {"A"});
  stored.tags = {"Fantasy"};
  stored.publisher = "P";
  std::int64_t id = insert_book(temp.library(), {.metadata = stored});

  MetadataPatch patch;
  patch.title = "  New ";
  patch.series = "S";
  patch.series_index = 2;
  // Tags are compared without regard to case and the first spelling stays: "fantasy" meets the
  // stored "Fantasy" and is dropped, "Epic" is added, "EPIC" then repeats it, and "new" goes last.
  patch.add_tags = {"fantasy", "Epic", "EPIC", "new"};
  auto book = apply_metadata_patch(temp.library(), id, patch);
  ASSERT_TRUE(book.ok()) << book.error().display();
  EXPECT_EQ(book->metadata.title, "New");
  EXPECT_EQ(book->metadata.authors, std::vector<std::string>{"A"});
  EXPECT_EQ(book->metadata.publisher, "P");
  EXPECT_EQ(book->metadata.tags, (std::vector<std::string>{"Fantasy", "Epic", "new"}));
  EXPECT_EQ((*book_by_id(temp.library(), id))->metadata, book->metadata);

  MetadataPatch replace;
  // Replacement comes before addition: the stored tags give way to "x", then "X" is found to
  // repeat it and "y" is added.
  replace.tags = std::vector<std::string>{"x"};
  replace.add_tags = {"X", "y"};
  EXPECT_EQ(apply_metadata_patch(temp.library(), id, replace)->metadata.tags, (std::vector<std::string>{"x", "y"}));

  // The refused patch also carries a valid publisher, so unchanged metadata shows that a patch is
  // applied whole or not at all.
  std::string before = *metadata_json_by_id(temp.library(), id);
  MetadataPatch blank;
  blank.title = " ";
  blank.publisher = "changed";
  EXPECT_EQ(apply_metadata_patch(temp.library(), id, blank).error().display(), "Title cannot be empty");
  EXPECT_EQ(*metadata_json_by_id(temp.library(), id), before);
  EXPECT_EQ(apply_metadata_patch(temp.library(), 99, {}).error().display(), "not found: book 99");
}

TEST(StoreCover, NamesTheFileByBookAndContent) {
  TempLibrary temp;
  std::int64_t id = insert_book(temp.library(), {.uuid = "book-uuid", .metadata = titled("T")});
  const std::string png_image = "\x89PNG\r\n\x1A\n image bytes";
  const std::string jpeg = "\xFF\xD8\xFF\xE0 image bytes";
  // The length is given because the bytes contain NULs, at which a plain literal would end: 4 for
  // RIFF, 4 for the size and 8 for "WEBPVP8 " make 16.
  const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

  struct Case {
    std::string extension;
    const std::string& image;
    std::string ends;
  };
  // Leading dots and case in the extension are ignored, and jpeg is stored as jpg. Case holds a
  // reference to its image, so the images must be named strings that outlive the loop.
  for (const Case& c : {Case{"JPEG", jpeg, "jpg"}, Case{"..jpeg", jpeg, "jpg"}, Case{"webp", webp, "webp"},
                        Case{"PNG", png_image, "png"}}) {
    auto book = store_cover(temp.library(), id, c.image, c.extension);
    ASSERT_TRUE(book.ok()) << book.error().display();
    // The row keeps a path relative to the library folder, while the returned record gives the
    // full one. Twelve hex digits of the content's hash are part of the name, so a changed image
    // gets a new file.
    std::string stored = "covers/book-uuid-" + sha256_hex(c.image).substr(0, 12) + "." + c.ends;
    EXPECT_EQ(test::text_of(temp.library(), "SELECT cover_path FROM books"), stored) << c.extension;
    EXPECT_EQ((*book)->cover_path, (temp.folder() / stored).string());
    EXPECT_EQ(test::read_file(temp / stored), c.image);
  }
  // A format that names no image kind the library keeps is refused.
  for (std::string extension : {"jpeg2000", "", "p g"})
    EXPECT_EQ(store_cover(temp.library(), id, png_image, extension).error().display(),
              "Cover image must be JPEG, PNG, GIF, WebP or SVG")
        << extension;
  const std::string image = png_image;
  const std::string digits = sha256_hex(image).substr(0, 12);

  // The same image again: the file is left as it is (here marked to show it).
  std::filesystem::path png = temp / ("covers/book-uuid-" + digits + ".png");
  // The marker replaces the content but keeps the hash name; a second write of the image would
  // overwrite it.
  test::write_file(png, "already there");
  ASSERT_TRUE(store_cover(temp.library(), id, image, "png").ok());
  EXPECT_EQ(test::read_file(png), "already there");

  // Another image leaves the former file in place.
  ASSERT_TRUE(store_cover(temp.library(), id, "\x89PNG\r\n\x1A\n other", "png").ok());
  EXPECT_TRUE(std::filesystem::exists(png));
  // No temporary files stay behind.
  for (const auto& entry : std::filesystem::directory_iterator(temp / "covers"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  EXPECT_EQ(store_cover(temp.library(), id, "", "png").error().display(), "Cover image is empty");
  EXPECT_EQ(store_cover(temp.library(), 99, "x", "png").error().display(), "not found: book 99");
}

TEST(StoreCover, FromAFileAndWithoutAFolder) {
  TempLibrary temp;
  std::int64_t id = insert_book(temp.library(), {.uuid = "u", .metadata = titled("T")});
  // These bytes are not a real GIF image: the kind is taken from the file name's extension,
  // lower-cased to gif.
  test::write_file(temp / "in" / "picture.GIF", "gif bytes");
  auto book = store_cover_from_file(temp.library(), id, temp / "in" / "picture.GIF");
  ASSERT_TRUE(book.ok()) << book.error().display();
  EXPECT_EQ(test::text_of(temp.library(), "SELECT cover_path FROM books"),
            "covers/u-" + sha256_hex(std::string_view("gif bytes")).substr(0, 12) + ".gif");
  auto missing = store_cover_from_file(temp.library(), id, temp / "in" / "none.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "io error: No such file or directory (os error 2)");

  // A library opened without a folder has nowhere to keep a cover. The call still succeeds, but
  // returns no book and leaves cover_path NULL.
  test::TempFolder bare;
  auto library = open_library_without_folder(bare / "plain.db");
  ASSERT_TRUE(library.ok());
  std::int64_t other = insert_book(*library, {.metadata = titled("T")});
  auto none = store_cover(*library, other, "bytes", "png");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(test::count(*library, "SELECT COUNT(*) FROM books WHERE cover_path IS NOT NULL"), 0);
}

}  // namespace
}  // namespace kesta
