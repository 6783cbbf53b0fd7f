// Pruning scaled covers: the copies of a cover no live or removed book names any more go
// (a replaced cover, a removed book's snapshot folded away, a book folded into another);
// the copies of covers still named stay (a removed book's, one image shared by two books),
// and so does everything not of the folder's own naming, links, and copies made after the
// pruning began. A real library folder, covers stored as the program stores them.
#include "core/store/scaled_covers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/crypto/sha256.h"
#include "core/files/thumbnail_cache.h"
#include "core/store/book_edits.h"
#include "core/store/removal.h"
#include "tests/support/temp_library.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::insert_book;
using test::TempLibrary;
using test::titled;

std::string png(std::string_view tag) { return "\x89PNG\r\n\x1A\n " + std::string(tag); }

class ScaledCoversTest : public ::testing::Test {
 protected:
  fs::path thumbnails() const { return temp_ / kThumbnailFolderName; }

  std::int64_t book_with_cover(const std::string& uuid, const std::string& image) {
    std::int64_t id = insert_book(temp_.library(), {.uuid = uuid, .metadata = titled(uuid)});
    EXPECT_TRUE(store_cover(temp_.library(), id, image, "png").ok());
    return id;
  }

  // A kept copy of the image at a width, written an hour ago unless `fresh`.
  std::string copy_of(const std::string& image, int width, bool fresh = false) {
    const std::string sha = sha256_hex(image);
    ThumbnailCache cache(thumbnails());
    EXPECT_TRUE(cache.keep(sha, width, Thumbnail{"scaled " + sha, "image/png"}).ok());
    const fs::path path = cache.path_of(sha, width);
    if (!fresh) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return path.filename().string();
  }

  CoreResult<std::size_t> prune() {
    return prune_scaled_covers([&](const LibraryStep& step) { return step(temp_.library()); });
  }

  TempLibrary temp_;
};

TEST_F(ScaledCoversTest, CopiesOfCoversNoBookNamesGoTheRestStays) {
  Library& library = temp_.library();
  std::map<std::string, bool> expected;  // file name in thumbnails/ -> stays
  auto copies = [&](const std::string& image, bool stays, bool fresh = false) {
    for (int width : {128, 256}) expected[copy_of(image, width, fresh)] = stays;
  };

  // A replaced cover.
  std::int64_t replaced = book_with_cover("replaced", png("first"));
  copies(png("first"), false);
  ASSERT_TRUE(store_cover(library, replaced, png("second"), "png").ok());
  copies(png("second"), true);

  // A book in the trash keeps its copies.
  std::int64_t trashed = book_with_cover("trashed", png("trashed"));
  copies(png("trashed"), true);
  ASSERT_TRUE(*remove_book(library.conn, trashed));

  // A removed book whose snapshot is folded into another's leaves the trash for good.
  std::int64_t folded = book_with_cover("folded", png("folded"));
  std::int64_t kept = book_with_cover("kept", png("kept"));
  copies(png("folded"), false);
  copies(png("kept"), true);
  ASSERT_TRUE(*remove_book(library.conn, folded));
  ASSERT_TRUE(*remove_book(library.conn, kept));
  ASSERT_TRUE(merge_removed_entries(library.conn, "folded", "kept").ok());

  // A book folded into one without a cover hands its cover over.
  std::int64_t giver = book_with_cover("giver", png("handed"));
  std::int64_t taker = insert_book(library, {.uuid = "taker", .metadata = titled("taker")});
  copies(png("handed"), true);
  ASSERT_TRUE(merge_duplicate_book(library.conn, giver, taker).ok());

  // One image, two books: replacing it on one leaves it named by the other.
  std::int64_t first_of_two = book_with_cover("first-of-two", png("shared"));
  book_with_cover("second-of-two", png("shared"));
  copies(png("shared"), true);
  ASSERT_TRUE(store_cover(library, first_of_two, png("own"), "png").ok());

  // A copy of no cover made after the pruning began stays until the next one.
  copies(png("made meanwhile"), true, true);

  // Names not of the folder's own naming, and a link of its naming, stay; the link's
  // target outside the folder too.
  const std::string gone_sha = sha256_hex(png("never a cover"));
  test::write_file(thumbnails() / "notes.txt", "mine");
  test::write_file(thumbnails() / (gone_sha + "-128.thumb.bak"), "mine");
  test::write_file(thumbnails() / (gone_sha + "-0128.thumb"), "mine");
  test::write_file(thumbnails() / (gone_sha.substr(0, 63) + "-128.thumb"), "mine");
  test::write_file(temp_ / "outside.thumb", "outside");
  fs::create_symlink(temp_ / "outside.thumb", thumbnails() / (gone_sha + "-128.thumb"));
  expected["notes.txt"] = true;
  expected[gone_sha + "-128.thumb.bak"] = true;
  expected[gone_sha + "-0128.thumb"] = true;
  expected[gone_sha.substr(0, 63) + "-128.thumb"] = true;
  expected[gone_sha + "-128.thumb"] = true;

  auto removed = prune();
  ASSERT_TRUE(removed.ok()) << removed.error().display();
  std::size_t gone = 0;
  for (const auto& [name, stays] : expected) {
    EXPECT_EQ(fs::exists(fs::symlink_status(thumbnails() / name)), stays) << name;
    gone += stays ? 0 : 1;
  }
  EXPECT_EQ(*removed, gone);
  EXPECT_EQ(test::read_file(temp_ / "outside.thumb"), "outside");
  EXPECT_TRUE(fs::is_symlink(thumbnails() / (gone_sha + "-128.thumb")));
}

TEST_F(ScaledCoversTest, ACoverIsReadOnceAndAgainOnlyWhenItsFileChanges) {
  Library& library = temp_.library();
  book_with_cover("book", png("before"));
  const std::string stored = test::text_of(library, "SELECT cover_path FROM books");
  const std::string first = copy_of(png("before"), 128);
  ASSERT_EQ(*prune(), 0u);
  EXPECT_EQ(test::text_of(library, "SELECT sha FROM sync_covers WHERE path = '" + stored + "'"),
            sha256_hex(png("before")));

  // The cover's file replaced in place (as an import taking the cover from its book
  // again does): the cached SHA-256 no longer holds, and the old copies go.
  test::write_file(temp_ / stored, png("after, longer"));
  const std::string second = copy_of(png("after, longer"), 128);
  EXPECT_EQ(*prune(), 1u);
  EXPECT_FALSE(fs::exists(thumbnails() / first));
  EXPECT_TRUE(fs::exists(thumbnails() / second));
  EXPECT_EQ(test::text_of(library, "SELECT sha FROM sync_covers WHERE path = '" + stored + "'"),
            sha256_hex(png("after, longer")));

  // No thumbnails folder yet, or no covers at all: nothing to do.
  TempLibrary empty;
  EXPECT_EQ(*prune_scaled_covers([&](const LibraryStep& step) { return step(empty.library()); }), 0u);
}

}  // namespace
}  // namespace kesta
