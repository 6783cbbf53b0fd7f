/*
 * Each test puts hand-written entries into a change log in memory, applies one book's entry to a
 * temporary library and reads the outcome back with SQL. The log and the library live as long as
 * the test, so rows and entries from earlier steps still count in later ones. An entry has to be
 * in the log before it is applied, because the apply call gets only a uuid and looks the fields up
 * itself. The cases go from creating and updating a row through removal, merging and covers to the
 * return of a removed book and the cutting of over-long texts.
 */
#include "core/sync/apply_remote_book.h"

#include <gtest/gtest.h>

#include "core/crypto/sha256.h"
#include "core/store/metadata.h"
#include "core/store/removal.h"
#include "tests/support/temp_library.h"

namespace kesta::sync {
namespace {

using test::titled;

const std::string kShaA = std::string(64, 'a');
const std::string kShaB = std::string(64, 'b');

// gtest builds a new fixture for every test, so a uuid such as "known" starts without a row or an
// entry in each of them.
class SyncApplyRemoteBookTest : public ::testing::Test {
 protected:
  // The change log as the sync step would hold it after merging pulled fields.
  void entry(const std::string& uuid, std::string_view fields_text) {
    // Every field is a pair of value and stamp: "title":["Far",1] is the title Far with stamp 1.
    auto fields = parse_log_fields(fields_text);
    // A failed ASSERT leaves only this helper; the calling test runs on without the entry.
    ASSERT_TRUE(fields.ok()) << fields_text;
    // The assignment replaces an earlier entry of the same uuid whole instead of merging with it,
    // so a test can feed one book several entries in turn. No field starts out dirty, which gives
    // the later check for a dirty "starred" its meaning.
    log_.entries[{"book", uuid}] = LogEntry{*fields, {}, false};
  }
  void apply(const std::string& uuid) {
    // Success says only that no error came up. An entry that is passed over, or a uuid without any
    // entry, succeeds as well, so the tests must look at the rows to learn what was written.
    auto applied = apply_remote_book(log_, lib_.library(), uuid);
    ASSERT_TRUE(applied.ok()) << applied.error().display();
  }
  std::string text(const std::string& sql) { return test::text_of(lib_.library(), sql); }
  std::int64_t count(const std::string& sql) { return test::count(lib_.library(), sql); }
  std::string column(const std::string& name, const std::string& uuid) {
    return text("SELECT " + name + " FROM books WHERE uuid = '" + uuid + "'");
  }

  test::TempLibrary lib_;
  // This has to stay below lib_: members are built in the order of their declaration, and the
  // initializer reads the open library's folder.
  SyncLog log_ = [this] {
    SyncLog log;
    // Without this folder a pulled cover is not placed, as the cover test shows by resetting it.
    log.folder = lib_.library().folder;
    return log;
  }();
};

TEST_F(SyncApplyRemoteBookTest, APulledBookIsCreatedWithoutFiles) {
  // The two "f:" fields name files by their digest. They are in the entry only to show that
  // applying it adds no rows to files.
  entry("new", R"({"added_at":["2024-01-02 03:04:05",1],"authors":[["Ann","Bo"],1],"status":["reading",1],)"
               R"("title":["Far",1],"f:)" +
                   kShaA + R"(":[{"format":"epub"},1],"f:)" + kShaB + R"(":[{"format":"pdf"},1]})");
  apply("new");
  // The metadata is compared as text, so the alphabetical order of the keys counts, and so do the
  // nulls and empty lists written for fields the entry lacks.
  EXPECT_EQ(column("metadata", "new"),
            R"({"authors":["Ann","Bo"],"description":null,"identifiers":[],"language":null,"published":null,)"
            R"("publisher":null,"series":null,"series_index":null,"tags":[],"title":"Far"})");
  EXPECT_EQ(column("added_at", "new"), "2024-01-02 03:04:05");
  EXPECT_EQ(column("status", "new"), "reading");
  EXPECT_EQ(count("SELECT starred FROM books WHERE uuid = 'new'"), 0);
  // These columns stay NULL when the entry is silent about them, while starred gets 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'new' AND rating IS NULL AND position IS NULL "
                  "AND cover_path IS NULL"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
}

TEST_F(SyncApplyRemoteBookTest, FieldValuesAreTakenAsTheyComeOrDropped) {
  struct Case {
    const char* what;
    std::string fields;  // besides the title
    // quote() turns an SQL NULL into the text NULL, which the string comparison below can then
    // expect.
    std::string column;  // a SQL expression over the row
    std::string expected;
  };
  // A value of the wrong kind does not stop the book; it ends as if the field were absent: rating
  // 4.5 gives NULL, status 7 gives none, starred 1 gives 0. A value of the right kind is not
  // checked for its range, so the rating -2 is stored. Objects are written with sorted keys, which
  // moves "chapter" in front of "progress".
  const Case cases[] = {
      {"rating 4", R"("rating":[4,1])", "rating", "4"},
      {"rating 4.5", R"("rating":[4.5,1])", "quote(rating)", "NULL"},
      {"rating as text", R"("rating":["4",1])", "quote(rating)", "NULL"},
      {"negative rating", R"("rating":[-2,1])", "rating", "-2"},
      {"no status", "", "status", "none"},
      {"status 7", R"("status":[7,1])", "status", "none"},
      {"starred true", R"("starred":[true,1])", "starred", "1"},
      {"starred 1", R"("starred":[1,1])", "starred", "0"},
      {"position object", R"("position":[{"progress":0.5,"chapter":"c","offset":2},1])", "position",
       R"({"chapter":"c","offset":2,"progress":0.5})"},
      {"position text", R"("position":["p",1])", "quote(position)", "NULL"},
      {"series and index", R"("series":[["S",2],1])",
       "json_extract(metadata, '$.series') || '|' || "
       "json_extract(metadata, '$.series_index')",
       "S|2"},
      {"series without index", R"("series":[["S"],1])", "quote(json_extract(metadata, '$.series_index'))", "NULL"},
      {"series null", R"("series":[null,1])", "quote(json_extract(metadata, '$.series'))", "NULL"},
      {"tags not a list", R"("tags":["sf",1])", "json_extract(metadata, '$.tags')", "[]"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new uuid makes every case a creation, so no value of an earlier case can be kept by the
    // row and hide a dropped one.
    std::string uuid = "case-" + std::to_string(++n);
    // The title is needed because a book without a text title is not written. The comma depends on
    // the case, since "no status" adds no field and a trailing comma would not be JSON.
    std::string fields = R"({"title":["T",1])" + (c.fields.empty() ? "" : "," + c.fields) + "}";
    entry(uuid, fields);
    apply(uuid);
    EXPECT_EQ(text("SELECT CAST(" + c.column + " AS TEXT) FROM books WHERE uuid = '" + uuid + "'"), c.expected)
        << c.what;
  }
}

TEST_F(SyncApplyRemoteBookTest, AnUpdateKeepsWhatTheEntryDoesNotName) {
  // The row is inserted directly so that its metadata can hold "shelf", a key the entry does not
  // name and the update must carry along.
  ASSERT_TRUE(lib_.conn()
                  .execute("INSERT INTO books (uuid, metadata, added_at) VALUES ('known', ?1, '2020-01-01 00:00:00')",
                           std::string(R"({"title":"Old","authors":[],"identifiers":[],"tags":[],"shelf":"kept"})"))
                  .ok());
  // A null added_at counts as no date even though it has a stamp: the row keeps its date from
  // 2020.
  entry("known", R"({"added_at":[null,1],"title":["New",2]})");
  apply("known");
  EXPECT_EQ(column("added_at", "known"), "2020-01-01 00:00:00");
  EXPECT_EQ(text("SELECT json_extract(metadata, '$.shelf') FROM books WHERE uuid = 'known'"), "kept");
  EXPECT_EQ(text("SELECT json_extract(metadata, '$.title') FROM books WHERE uuid = 'known'"), "New");

  // A new book without added_at gets the current time.
  entry("fresh", R"({"added_at":[null,1],"title":["Fresh",2]})");
  apply("fresh");
  // The minute leaves room for a slow run. Both sides are texts of the same fixed-width form, so
  // comparing them as text orders them by time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'fresh' AND added_at >= datetime('now', '-1 minute')"), 1);

  // Nothing is written without a text title, or when the result would not read as metadata.
  entry("known", R"({"title":[5,3]})");
  apply("known");
  // The title is a good text here, but the authors are numbers. The title must then stay unwritten
  // too, since an entry is applied whole or not at all.
  entry("known", R"({"authors":[[1,2],3],"title":["Broken",3]})");
  apply("known");
  entry("untitled", R"({"status":["reading",1]})");
  apply("untitled");
  apply("no-entry");
  EXPECT_EQ(text("SELECT json_extract(metadata, '$.title') FROM books WHERE uuid = 'known'"), "New");
  // The two rows are "known" and "fresh"; neither "untitled" nor "no-entry" made one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 2);
}

TEST_F(SyncApplyRemoteBookTest, DeletedMovesTheBookIntoTheRemovedBooks) {
  std::int64_t id = test::insert_book(lib_.library(), {.uuid = "gone", .metadata = titled("Gone")});
  test::insert_file(lib_.library(), id, {.path = "books/aa/a.epub", .size = 3, .sha256 = kShaA});
  // The entry still has its title, but the deletion decides and the row goes.
  entry("gone", R"({"deleted":[true,9],"title":["Gone",1]})");
  apply("gone");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  // The file list moves into the removed book's row as JSON.
  EXPECT_EQ(text("SELECT json_extract(files, '$[0].sha256') FROM removed_books WHERE uuid = 'gone'"), kShaA);
  // Not in the library: nothing happens.
  entry("absent", R"({"deleted":[true,9],"title":["Absent",1]})");
  apply("absent");
  // The count is still the one from "gone": a deletion of a book that was not here leaves no
  // trace.
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 1);
}

TEST_F(SyncApplyRemoteBookTest, MergedBooksJoinTheirSurvivor) {
  // Into itself: nothing happens.
  test::insert_book(lib_.library(), {.uuid = "self", .metadata = titled("Self")});
  // The changed title is there to show that such an entry is skipped whole, not just its link.
  entry("self", R"({"into":["self",1],"title":["Changed",1]})");
  apply("self");
  EXPECT_EQ(text("SELECT json_extract(metadata, '$.title') FROM books WHERE uuid = 'self'"), "Self");

  // Into a book without a row here: the row takes the survivor's uuid and its fields.
  test::insert_book(lib_.library(), {.uuid = "loser", .metadata = titled("Loser")});
  // In the merge the title's stamp 1 loses to the winner's 2, while "starred" has no counterpart
  // there and is taken. The row thus ends with the winner's title and the loser's star.
  entry("loser", R"({"into":["winner",5],"starred":[true,3],"title":["Loser",1]})");
  entry("winner", R"({"title":["Winner",2]})");
  apply("loser");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'loser'"), 0);
  EXPECT_EQ(text("SELECT json_extract(metadata, '$.title') FROM books WHERE uuid = 'winner'"), "Winner");
  EXPECT_EQ(count("SELECT starred FROM books WHERE uuid = 'winner'"), 1);  // carried over by the field merge
  const LogEntry& winner = *find_entry(log_, "book", "winner");
  // The entry gained this field on this device, so the merge marks it dirty.
  EXPECT_TRUE(winner.dirty.contains("starred"));
  // The link stays with the loser; in the winner's entry it would point the winner at itself.
  EXPECT_FALSE(winner.fields.contains("into"));

  // Into a book that has a row: files and collections join it, the row goes.
  std::int64_t keep = test::insert_book(lib_.library(), {.uuid = "keep", .metadata = titled("Keep")});
  std::int64_t dup = test::insert_book(lib_.library(), {.uuid = "dup", .metadata = titled("Dup")});
  test::insert_file(lib_.library(), dup, {.path = "books/bb/b.epub", .sha256 = kShaB});
  std::int64_t shelf = test::insert_collection(lib_.library(), "Shelf");
  test::add_to_collection(lib_.library(), shelf, dup);
  entry("dup", R"({"into":["keep",5],"title":["Dup",1]})");
  entry("keep", R"({"title":["Keep",1]})");
  apply("dup");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'dup'"), 0);
  // The helper returns the number the query selects, here an id, so this checks the owner and not
  // how many rows there are.
  EXPECT_EQ(count("SELECT book_id FROM files WHERE sha256 = '" + kShaB + "'"), keep);
  EXPECT_EQ(count("SELECT book_id FROM collection_books"), keep);

  // A loop of merge links ends.
  entry("x", R"({"into":["y",1],"title":["X",1]})");
  entry("y", R"({"into":["z",1],"title":["Y",1]})");
  entry("z", R"({"into":["x",1],"title":["Z",1]})");
  // The links run from x to y to z and back to x, and none of the three has a row. The check is
  // that the call returns, and without an error.
  apply("x");
}

TEST_F(SyncApplyRemoteBookTest, APulledCoverReplacesOnlyAnotherCover) {
  test::write_file(lib_ / "covers/local.jpg", "image");
  // This is the digest of the bytes just written, so the first case names the image the book
  // already has under another file name.
  const std::string local_sha = sha256_hex(std::string_view("image"));
  test::insert_book(lib_.library(), {.uuid = "c", .metadata = titled("C"), .cover_path = "covers/local.jpg"});
  struct Case {
    std::string cover;
    std::string path;
  };
  // The cases share one row and run in order, so the path must survive the first three before the
  // last may change it. A null cover does not take the local one away, and the upper-case
  // extension is not accepted.
  const Case cases[] = {
      {R"({"ext":"jpg","sha":")" + local_sha + R"("})", "covers/local.jpg"},  // the same image
      {"null", "covers/local.jpg"},
      {R"({"ext":"JPG","sha":")" + kShaA + R"("})", "covers/local.jpg"},
      {R"({"ext":"png","sha":")" + kShaA + R"("})", "covers/" + kShaA + ".png"},  // file not there yet
  };
  for (const Case& c : cases) {
    entry("c", R"({"cover":[)" + c.cover + R"(,1],"title":["C",1]})");
    apply("c");
    EXPECT_EQ(column("cover_path", "c"), c.path) << c.cover;
  }
  // A library without a folder places no pulled cover.
  log_.folder.reset();
  // The digest differs from the current cover's, so a placed cover would show up as a new path.
  entry("c", R"({"cover":[{"ext":"gif","sha":")" + kShaB + R"("},1],"title":["C",1]})");
  apply("c");
  EXPECT_EQ(column("cover_path", "c"), "covers/" + kShaA + ".png");
}

TEST_F(SyncApplyRemoteBookTest, ABookThatComesBackGetsItsSnapshotLinks) {
  std::int64_t id =
      test::insert_book(lib_.library(), {.uuid = "back", .metadata = titled("Back"), .cover_path = "covers/back.jpg"});
  // This file is on disk, while the next one gets only a row. That difference decides which of
  // them comes back.
  test::add_stored_file(lib_, id, "content");
  test::insert_file(lib_.library(), id, {.path = "books/ee/missing.epub", .sha256 = std::string(64, 'e')});
  std::int64_t shelf = test::insert_collection(lib_.library(), "Shelf");
  test::add_to_collection(lib_.library(), shelf, id);
  // The snapshot is made by this removal. The dereferenced result must be true, meaning that a
  // book was really removed.
  ASSERT_TRUE(*remove_book(lib_.conn(), id));

  // The entry names only the title, so the file, cover and collection checked below can come only
  // from the snapshot.
  entry("back", R"({"title":["Back",1]})");
  apply("back");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);  // the missing file stays out
  EXPECT_EQ(column("cover_path", "back"), "covers/back.jpg");
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books"), 1);
  // The snapshot is used up once the book is back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 0);
}

// Another device's answer is outside input: its texts are cut to the library's limits
// and the book is still written; the change log keeps the entry as it came.
TEST_F(SyncApplyRemoteBookTest, OverLongFieldsFromAnotherDeviceAreCutNotRefused) {
  Json tags = Json::array();
  for (int i = 0; i < 1200; ++i) tags.push_back("t" + std::to_string(i));
  const std::string title = std::string(5'000'000, 'T') + "\x01";
  // The bytes C2 85 are the control character U+0085 in UTF-8. It is dropped, so the first author
  // reads back as "An".
  Json fields = {{"title", {title, 1}},
                 {"tags", {tags, 1}},
                 {"authors", {Json::array({"A\xC2\x85n", std::string(5000, 'a')}), 1}},
                 {"description", {std::string(300'000, 'd'), 1}},
                 {"series", {Json::array({std::string(5000, 's'), 2}), 1}}};
  entry("big", fields.dump());
  apply("big");
  // Reading the stored text back proves that the cut values are within what the metadata reader
  // accepts.
  auto metadata = parse_metadata(column("metadata", "big"));
  ASSERT_TRUE(metadata.ok()) << metadata.error().display();
  EXPECT_EQ(metadata->title, std::string(4096, 'T'));
  EXPECT_EQ(metadata->tags.size(), 1000u);
  EXPECT_EQ(metadata->authors, (std::vector<std::string>{"An", std::string(4096, 'a')}));
  // The limit is 262144 characters here, so the last 37856 of the 300000 are gone.
  EXPECT_EQ(metadata->description, std::string(256 * 1024, 'd'));
  EXPECT_EQ(metadata->series, std::string(4096, 's'));
  EXPECT_EQ(metadata->series_index, 2.0);
  // The logged title still has all five million letters and the control character at its end.
  EXPECT_EQ(find_field(find_entry(log_, kKindBook, "big")->fields, "title")->value, Json(title));

  // Within the limits the stored text is the entry's, unchanged.
  entry("small", R"({"title":["Far",1],"tags":[["a"],1]})");
  apply("small");
  EXPECT_EQ(column("metadata", "small"),
            R"({"authors":[],"description":null,"identifiers":[],"language":null,"published":null,)"
            R"("publisher":null,"series":null,"series_index":null,"tags":["a"],"title":"Far"})");
}

}  // namespace
}  // namespace kesta::sync
