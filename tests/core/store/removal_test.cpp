/*
 * Follows a book out of the library and back. remove_book writes the book's row, files and
 * collection ids as JSON into removed_books, read_removed_book parses that record, and
 * restore_book_links uses it up once a book row with the same uuid exists again. Other tests join
 * two books or two removed records, where the first argument is the side that disappears and the
 * second the one that is kept. Files on disk matter too: removal leaves them in place, and
 * restoring brings back only those still there.
 */
#include <gtest/gtest.h>

#include "core/store/books_reader.h"
#include "core/store/metadata_limits.h"
#include "core/store/removal.h"
#include "core/sync/removed_snapshot_reader.h"
#include "core/sync/restore_book_links.h"
#include "tests/support/temp_library.h"

namespace kesta {
namespace {

using test::count;
using test::insert_book;
using test::TempLibrary;
using test::text_of;
using test::titled;

// Gives each test a new library holding one book with star, status, rating, cover and position
// set, two files and three collections, so that every part of the snapshot has something to carry.
// The tests call remove_book themselves.
class RemoveBook : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestBook book;
    book.uuid = "removed-uuid";
    // The quotes in the title are escaped once in the metadata JSON and again when that text is
    // put inside the snapshot JSON.
    book.metadata = titled("Gone \"for\" now", {"A"});
    book.starred = 1;
    book.status = "reading";
    book.rating = 4;
    book.cover_path = "covers/removed-uuid.jpg";
    book.position = position_json({"c", 1, 0.5});
    id_ = insert_book(temp_.library(), book);
    test::write_file(temp_ / "covers/removed-uuid.jpg", "cover");
    first_file_ = test::add_stored_file(temp_, id_, "first", "epub");
    second_file_ = test::add_stored_file(temp_, id_, "second", "pdf");
    for (const char* name : {"One", "Two", "Three"}) {
      collections_.push_back(test::insert_collection(temp_.library(), name));
      test::add_to_collection(temp_.library(), collections_.back(), id_);
    }
    // Read now because the files rows vanish with the book. The paths are relative, so the tests
    // join them to the library folder.
    paths_ = {text_of(temp_.library(), "SELECT path FROM files WHERE id = " + std::to_string(first_file_)),
              text_of(temp_.library(), "SELECT path FROM files WHERE id = " + std::to_string(second_file_))};
  }

  TempLibrary temp_;
  std::int64_t id_ = 0;
  std::int64_t first_file_ = 0;
  std::int64_t second_file_ = 0;
  // Ids in the order the book was added to the collections, which is also the order expected in
  // the snapshot.
  std::vector<std::int64_t> collections_;
  std::vector<std::string> paths_;
};

TEST_F(RemoveBook, KeepsASnapshotAndLeavesTheFilesOnDisk) {
  auto removed = remove_book(temp_.conn(), id_);
  ASSERT_TRUE(removed.ok()) << removed.error().display();
  EXPECT_TRUE(*removed);

  Library& library = temp_.library();
  // The two cascades below work only while foreign_keys is on for this connection. The collections
  // themselves are not owned by the book and stay.
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM books"), 0);
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM files"), 0);             // by cascade
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM collection_books"), 0);  // by cascade
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM collections"), 3);
  for (const std::string& path : paths_) EXPECT_TRUE(std::filesystem::exists(temp_ / path)) << path;
  EXPECT_TRUE(std::filesystem::exists(temp_ / "covers/removed-uuid.jpg"));

  // The clock is read after the removal, in whole Unix seconds as removed_at is, and five seconds
  // are allowed for a slow run.
  std::int64_t now = count(library, "SELECT CAST(strftime('%s', 'now') AS INTEGER)");
  EXPECT_LE(now - count(library, "SELECT removed_at FROM removed_books"), 5);
  std::string metadata = *metadata_json(titled("Gone \"for\" now", {"A"}));
  std::string escaped;
  // The metadata is stored as a string inside another JSON text, so each quote and backslash gains
  // a backslash: \" around the word "for" becomes \\\". Nothing else in this text needs an escape.
  for (char c : metadata) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  EXPECT_EQ(text_of(library, "SELECT book FROM removed_books"),
            R"({"metadata":")" + escaped +
                R"(","added_at":"2024-05-06 07:08:09","starred":1,"status":"reading",)"
                R"("rating":4,"cover_path":"covers/removed-uuid.jpg",)"
                R"("position":"{\"chapter\":\"c\",\"offset\":1,\"progress\":0.5}"})");
  std::string files = text_of(library, "SELECT files FROM removed_books");
  // Compares just the first 28 characters, enough to show a list of objects with the epub, added
  // first, in front. The paths and the first size are checked through the reader further down.
  EXPECT_EQ(files.substr(0, 28), R"([{"format":"epub","protectio)");
  EXPECT_EQ(text_of(library, "SELECT collections FROM removed_books"), "[" + std::to_string(collections_[0]) + "," +
                                                                           std::to_string(collections_[1]) + "," +
                                                                           std::to_string(collections_[2]) + "]");

  auto snapshot = sync::read_removed_book(temp_.conn(), "removed-uuid");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().display();
  ASSERT_TRUE(snapshot->has_value());
  // The first star opens the result, the second the optional inside it: a failed read and a book
  // without a record are different answers.
  const RemovedSnapshot& read = **snapshot;
  // Reading takes off the outer layer of escapes, so the metadata equals the plain text again.
  EXPECT_EQ(read.row.metadata, metadata);
  EXPECT_EQ(read.row.starred, 1);
  EXPECT_EQ(read.row.status, "reading");
  EXPECT_EQ(read.row.rating, 4);
  EXPECT_EQ(read.row.cover_path, "covers/removed-uuid.jpg");
  EXPECT_EQ(read.row.position, position_json({"c", 1, 0.5}));
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[0].format, "epub");
  EXPECT_EQ(read.files[0].path, paths_[0]);
  // Five is the length of the content "first".
  EXPECT_EQ(read.files[0].size, 5);
  EXPECT_EQ(read.files[1].format, "pdf");
  EXPECT_EQ(read.files[1].path, paths_[1]);
  EXPECT_EQ(read.collections, collections_);

  // An unknown uuid is a success without a value, not an error.
  EXPECT_EQ(*sync::read_removed_book(temp_.conn(), "no-such-uuid"), std::nullopt);
}

TEST_F(RemoveBook, RestoringTheRowBringsBackItsLinks) {
  ASSERT_TRUE(*remove_book(temp_.conn(), id_));
  // One file was deleted from the disk meanwhile, and one collection is gone.
  std::filesystem::remove(temp_ / paths_[1]);
  ASSERT_TRUE(temp_.conn().execute("DELETE FROM collections WHERE id = ?1", collections_[2]).ok());

  // The restore puts the row back under its uuid, then lets the links follow.
  auto snapshot = **sync::read_removed_book(temp_.conn(), "removed-uuid");
  // The row has to exist first, because files and collection links refer to its id. It is inserted
  // without a cover, so the cover found later can only come from the snapshot.
  ASSERT_TRUE(temp_.conn()
                  .execute("INSERT INTO books (uuid, metadata, added_at) VALUES ('removed-uuid', ?1, ?2)",
                           snapshot.row.metadata, snapshot.row.added_at)
                  .ok());
  auto restored = sync::restore_book_links(temp_.library(), "removed-uuid");
  ASSERT_TRUE(restored.ok()) << restored.error().display();

  Library& library = temp_.library();
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM removed_books"), 0);
  auto books = *select_books(library, {});
  ASSERT_EQ(books.size(), 1u);
  // Of two files the one deleted from disk is not brought back, and of three collections the
  // deleted one is skipped, which leaves one file and two links.
  ASSERT_EQ(books[0].files.size(), 1u);
  // The rows hold relative paths, while select_books answers with full ones below the library
  // folder.
  EXPECT_EQ(books[0].files[0].path, (temp_ / paths_[0]).string());
  EXPECT_EQ(books[0].cover_path, (temp_ / "covers/removed-uuid.jpg").string());
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM collection_books"), 2);

  // Without a snapshot nothing changes.
  EXPECT_TRUE(sync::restore_book_links(library, "removed-uuid").ok());
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM files"), 1);
}

TEST_F(RemoveBook, KeepsACoverTheBookAlreadyHas) {
  ASSERT_TRUE(*remove_book(temp_.conn(), id_));
  ASSERT_TRUE(
      temp_.conn()
          .execute("INSERT INTO books (uuid, metadata, cover_path) VALUES ('removed-uuid', ?1, 'covers/new.jpg')",
                   *metadata_json(titled("Back")))
          .ok());
  ASSERT_TRUE(sync::restore_book_links(temp_.library(), "removed-uuid").ok());
  // The snapshot has a cover too, and its file is still on disk, but the cover already in the row
  // wins.
  EXPECT_EQ(text_of(temp_.library(), "SELECT cover_path FROM books"), "covers/new.jpg");
}

// A book removed before the metadata limits comes back cut to them.
TEST(RemoveBookBare, ABookBroughtBackIsCutToTheLimits) {
  TempLibrary temp;
  snapshot::Row row;
  // One byte above the limit, in ASCII, so the cut takes off exactly one character here and one in
  // the description.
  Metadata stored = titled(std::string(kMaxNameBytes + 1, 't'), {"A"});
  stored.description = std::string(kMaxDescriptionBytes + 1, 'd');
  row.metadata = *metadata_json(stored);
  row.added_at = "2024-05-06 07:08:09";
  row.status = "none";
  ASSERT_TRUE(insert_book_from_snapshot(temp.conn(), "old-uuid", row).ok());
  auto books = *select_books(temp.library(), {});
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].metadata.title, std::string(kMaxNameBytes, 't'));
  EXPECT_EQ(books[0].metadata.description, std::string(kMaxDescriptionBytes, 'd'));
  // The short fields beside the cut ones come through unchanged.
  EXPECT_EQ(books[0].metadata.authors, std::vector<std::string>{"A"});
}

TEST(RemoveBookBare, WritesEmptyListsAndNullsAndAnswersFalseForNoBook) {
  TempLibrary temp;
  std::int64_t id = insert_book(temp.library(), {.uuid = "bare", .metadata = titled("T")});
  // A free id gives false rather than an error, and the next line shows that no record is written
  // for it.
  EXPECT_FALSE(*remove_book(temp.conn(), id + 1));
  EXPECT_EQ(count(temp.library(), "SELECT COUNT(*) FROM removed_books"), 0);
  ASSERT_TRUE(*remove_book(temp.conn(), id));
  // Empty lists are stored as "[]" and not as NULL, which would turn the whole joined text into
  // NULL.
  EXPECT_EQ(text_of(temp.library(), "SELECT files || collections FROM removed_books"), "[][]");
  std::string row = text_of(temp.library(), "SELECT book FROM removed_books");
  // Absent values are written out as null, and the closing brace in the pattern fixes position as
  // the last key.
  EXPECT_NE(row.find(R"("rating":null,"cover_path":null,"position":null})"), std::string::npos) << row;
}

TEST(ReadRemovedBook, ReadsRecordsStrictly) {
  TempLibrary temp;
  // Writes records directly instead of through remove_book, to reach forms that it does not
  // produce.
  auto put = [&](std::string uuid, std::string book, std::string files, std::string collections) {
    ASSERT_TRUE(temp.conn()
                    .execute("INSERT INTO removed_books (uuid, removed_at, book, files, collections)"
                             " VALUES (?1, 0, ?2, ?3, ?4)",
                             uuid, book, files, collections)
                    .ok());
  };
  // Rating, cover_path and position may be missing from an object. The file is given as an array,
  // read by position: format, protection, path, size, hash.
  put("short", R"({"metadata":"{}","added_at":"a","starred":0,"status":"none"})", R"([["epub","none","p",1,"s"]])",
      "[]");
  put("array", R"(["{}","a",0,"none",null,null,null])", "[]", "[1]");
  put("no-star", R"({"metadata":"{}","added_at":"a","status":"none"})", "[]", "[]");
  put("files-object", R"({"metadata":"{}","added_at":"a","starred":0,"status":"none"})", "{}", "[]");
  // The same four values that pass as an object are refused as an array, since an array must hold
  // all seven elements.
  put("short-array", R"(["{}","a",0,"none"])", "[]", "[]");

  auto shortened = **sync::read_removed_book(temp.conn(), "short");
  EXPECT_EQ(shortened.row.rating, std::nullopt);
  EXPECT_EQ(shortened.row.cover_path, std::nullopt);
  EXPECT_EQ(shortened.files, (std::vector<snapshot::File>{{"epub", "none", "p", 1, "s"}}));
  EXPECT_EQ((**sync::read_removed_book(temp.conn(), "array")).collections, std::vector<std::int64_t>{1});

  auto no_star = sync::read_removed_book(temp.conn(), "no-star");
  ASSERT_FALSE(no_star.ok());
  // The 38 characters end just after " at", so the place in the text is left open.
  EXPECT_EQ(no_star.error().display().substr(0, 38), "json error: missing field `starred` at");
  EXPECT_EQ(sync::read_removed_book(temp.conn(), "files-object").error().kind, CoreError::Kind::Json);
  EXPECT_NE(sync::read_removed_book(temp.conn(), "short-array").error().display().find("struct Row with 7 elements"),
            std::string::npos);
}

TEST(MergeDuplicateBook, FoldsFilesCollectionsAndCoverIntoTheKeptBook) {
  // Both cases start from a new library, since a merge uses up the gone book.
  for (bool kept_has_cover : {true, false}) {
    TempLibrary temp;
    Library& library = temp.library();
    std::int64_t gone = insert_book(library, {.metadata = titled("Gone"), .cover_path = "covers/gone.jpg"});
    std::optional<std::string> kept_cover;
    if (kept_has_cover) kept_cover = "covers/kept.jpg";
    std::int64_t kept = insert_book(library, {.metadata = titled("Kept"), .cover_path = kept_cover});
    test::add_stored_file(temp, gone, "g1");
    test::add_stored_file(temp, gone, "g2");
    test::add_stored_file(temp, kept, "k1");
    // The kept book is already in "Both", so moving the gone book's link there must not create a
    // second one. With "Only gone" added, the kept book ends in two collections.
    std::int64_t both = test::insert_collection(library, "Both");
    std::int64_t only_gone = test::insert_collection(library, "Only gone");
    test::add_to_collection(library, both, gone);
    test::add_to_collection(library, both, kept);
    test::add_to_collection(library, only_gone, gone);

    auto merged = merge_duplicate_book(temp.conn(), gone, kept);
    ASSERT_TRUE(merged.ok()) << merged.error().display();
    EXPECT_EQ(count(library, "SELECT COUNT(*) FROM books"), 1);
    // Two files from the gone book and one of its own make three.
    EXPECT_EQ(count(library, "SELECT COUNT(*) FROM files WHERE book_id = " + std::to_string(kept)), 3);
    EXPECT_EQ(count(library, "SELECT COUNT(*) FROM collection_books WHERE book_id = " + std::to_string(kept)), 2);
    // Unlike remove_book, a merge leaves no record of the book that disappears.
    EXPECT_EQ(count(library, "SELECT COUNT(*) FROM removed_books"), 0);
    // The gone book's cover is taken over only when the kept one has none.
    EXPECT_EQ(text_of(library, "SELECT cover_path FROM books"), kept_has_cover ? "covers/kept.jpg" : "covers/gone.jpg");
  }
}

TEST(MergeRemovedEntries, MovesOrJoinsTheGoneEntry) {
  TempLibrary temp;
  Library& library = temp.library();
  // Creates a book with the given number of files and one collection of its own, then removes it,
  // which leaves one record under that uuid. The index in the content makes each file different.
  auto remove = [&](std::string uuid, int files) {
    std::int64_t id = insert_book(library, {.uuid = uuid, .metadata = titled(uuid)});
    for (int i = 0; i < files; ++i) test::add_stored_file(temp, id, uuid + std::to_string(i));
    std::int64_t collection = test::insert_collection(library, "c-" + uuid);
    test::add_to_collection(library, collection, id);
    ASSERT_TRUE(*remove_book(temp.conn(), id));
  };

  // No entry for the gone uuid: nothing to do.
  ASSERT_TRUE(merge_removed_entries(temp.conn(), "nobody", "kept").ok());

  // Only the gone uuid has one: it moves over, unchanged.
  remove("gone", 1);
  // Read before the merge, because afterwards no record is left under "gone" to compare with.
  std::string gone_row = text_of(library, "SELECT book FROM removed_books WHERE uuid = 'gone'");
  ASSERT_TRUE(merge_removed_entries(temp.conn(), "gone", "kept").ok());
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM removed_books"), 1);
  EXPECT_EQ(text_of(library, "SELECT book FROM removed_books WHERE uuid = 'kept'"), gone_row);

  // Both have one: files and collections are appended to the kept entry.
  remove("second", 2);
  std::string kept_row = text_of(library, "SELECT book FROM removed_books WHERE uuid = 'kept'");
  ASSERT_TRUE(merge_removed_entries(temp.conn(), "second", "kept").ok());
  EXPECT_EQ(count(library, "SELECT COUNT(*) FROM removed_books"), 1);
  // One file and two files make three, and one collection from each record makes two.
  auto merged = **sync::read_removed_book(temp.conn(), "kept");
  EXPECT_EQ(merged.files.size(), 3u);
  EXPECT_EQ(merged.collections.size(), 2u);
  // Only the lists are joined; the book part stays that of the kept record, and the second one's
  // is dropped.
  EXPECT_EQ(text_of(library, "SELECT book FROM removed_books WHERE uuid = 'kept'"), kept_row);
}

TEST(ExtensionOrBin, KeepsShortAlphanumericExtensionsLowerCased) {
  // Lower-cased as the import does, so the account and every device agree.
  EXPECT_EQ(extension_or_bin("books/ab/x.EPUB"), "epub");
  EXPECT_EQ(extension_or_bin("C:\\lib\\covers\\u.jpeg"), "jpeg");
  // Eight characters is the longest extension taken; the nine below give "bin".
  EXPECT_EQ(extension_or_bin("a.12345678"), "12345678");
  EXPECT_EQ(extension_or_bin("noext"), "bin");
  EXPECT_EQ(extension_or_bin("a.123456789"), "bin");
  EXPECT_EQ(extension_or_bin("a.ep-b"), "bin");
  // A final dot leaves an empty extension, which counts as none.
  EXPECT_EQ(extension_or_bin("a."), "bin");
  // The dot belongs to the folder name, so the file itself has no extension.
  EXPECT_EQ(extension_or_bin("dir.d/file"), "bin");
}

}  // namespace
}  // namespace kesta
