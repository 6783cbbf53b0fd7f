/*
 * Checks what a scan of a local library writes into the change log: the tests edit the library's
 * tables, scan, and compare the sync_items rows as text. A row holds one entry, a JSON object that
 * maps a field name to a pair of value and stamp in milliseconds, and its dirty column lists the
 * fields still to be sent. A scan loads the log from the database and saves it again, so the rows
 * carry the state from one scan to the next. Scan times rise within a test, so a stamp shows which
 * scan wrote a field.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/removal.h"
#include "core/sync/build_sync_items.h"
#include "core/sync/local_book_fields.h"
#include "tests/support/temp_library.h"

namespace kesta::sync {
namespace {

using test::titled;

const std::string kSha = std::string(64, 'a');

class SyncLocalScanTest : public ::testing::Test {
 protected:
  // One scan as a sync step runs it: load, record, save. Answers the log.
  SyncLog scan(std::int64_t now) {
    // These checks are EXPECT because a gtest ASSERT returns without a value, which compiles only
    // in a void function.
    auto log = load_sync_log(lib_.library());
    EXPECT_TRUE(log.ok()) << log.error().display();
    auto scanned = build_sync_items(*log, lib_.library(), now);
    EXPECT_TRUE(scanned.ok()) << scanned.error().display();
    EXPECT_TRUE(save_sync_log(*log, lib_.library()).ok());
    return std::move(log).value();
  }
  // Answers whether the scan marked an entry as changed. The log passed in was loaded at the start
  // of that scan, so changes found by earlier scans do not count.
  static bool any_touched(const SyncLog& log) {
    for (const auto& [id, entry] : log.entries)
      if (entry.touched) return true;
    return false;
  }
  // The column name is pasted into the statement because SQL parameters bind values, not
  // identifiers, so pass literals. A missing row reads as "<no row>", which a test may expect,
  // while a failed query also fails the test.
  std::string column(std::string_view kind, std::string_view key, std::string_view name) {
    auto text = lib_.conn().query_value<std::string>(
        "SELECT " + std::string(name) + " FROM sync_items WHERE kind = ?1 AND key = ?2", kind, key);
    EXPECT_TRUE(text.ok());
    return text.ok() ? text->value_or("<no row>") : "<failed>";
  }
  std::string fields(std::string_view kind, std::string_view key) { return column(kind, key, "fields"); }
  // Plants an entry with nothing left to send, since dirty is empty. A failed ASSERT here leaves
  // only this helper; the test body runs on.
  void put_row(std::string_view kind, std::string_view key, std::string_view fields) {
    ASSERT_TRUE(lib_.conn()
                    .execute("INSERT OR REPLACE INTO sync_items (kind, key, fields, dirty) VALUES (?1, ?2, ?3, '[]')",
                             kind, key, fields)
                    .ok());
  }
  void run(std::string_view sql) {
    auto done = lib_.conn().execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error().display();
  }

  test::TempLibrary lib_;
};

TEST_F(SyncLocalScanTest, ANewBookRecordsWhatSaysSomethingAtItsAddedTime) {
  std::int64_t id = test::insert_book(
      lib_.library(), {.uuid = "b1", .metadata = titled("Dune", {"Frank Herbert"}), .added_at = "2024-03-01 12:00:00"});
  test::insert_file(lib_.library(), id, {.path = "books/aa/xyz.EPUB", .size = 5, .sha256 = kSha});
  const std::string t = "1709294400000";
  // A new book takes its stamps from added_at, not from the scan's now: 2024-03-01 12:00:00 read
  // as UTC is 1709294400 seconds, hence t. Values that say nothing, such as starred false, are
  // left out, and the extension is recorded in lower case although the path ends in .EPUB.
  scan(1'800'000'000'000);
  EXPECT_EQ(fields("book", "b1"), R"({"added_at":["2024-03-01 12:00:00",)" + t + R"(],"authors":[["Frank Herbert"],)" +
                                      t + R"(],"f:)" + kSha +
                                      R"(":[{"ext":"epub","format":"epub","protection":"none","size":5},)" + t +
                                      R"(],"title":["Dune",)" + t + "]}");
  EXPECT_EQ(column("book", "b1", "dirty"), R"(["added_at","authors","f:)" + kSha + R"(","title"])");

  // Nothing changed: nothing stamped, nothing written.
  EXPECT_FALSE(any_touched(scan(1'800'000'000'100)));

  // Once the entry has the field, false is news too.
  run("UPDATE books SET starred = 1");
  // This scan brings starred into the entry. From here on a return to false must be written, or
  // the log would go on saying true.
  scan(1'800'000'000'200);
  run("UPDATE books SET starred = 0");
  scan(1'800'000'000'300);
  EXPECT_NE(fields("book", "b1").find(R"("starred":[false,1800000000300])"), std::string::npos) << fields("book", "b1");

  // A book whose added_at is no date is stamped 1000; a book newer than now gets now.
  test::insert_book(lib_.library(), {.uuid = "b2", .metadata = titled("Odd"), .added_at = "someday"});
  // 2099 lies after the scan time, which falls in January 2027, so the stamp is cut down to now.
  // Left as it is, it would lie ahead of the stamps of edits made later.
  test::insert_book(lib_.library(), {.uuid = "b3", .metadata = titled("Ahead"), .added_at = "2099-01-01 00:00:00"});
  scan(1'800'000'000'400);
  EXPECT_EQ(fields("book", "b2"), R"({"added_at":["someday",1000],"title":["Odd",1000]})");
  EXPECT_EQ(fields("book", "b3"),
            R"({"added_at":["2099-01-01 00:00:00",1800000000400],"title":["Ahead",1800000000400]})");
}

TEST_F(SyncLocalScanTest, LocalBookFieldsAreNormalizedValues) {
  // The first row shows the conversions: starred 2 becomes true, series_index 1.0 becomes 1,
  // progress 0.33333333 is rounded to 0.333333, and the key extra is dropped. The other two hold
  // values of the wrong shape for a series, a date or a position.
  run(R"(INSERT INTO books (uuid, metadata, added_at, starred, status, rating, position) VALUES
      ('dune', '{"title":"Dune","series":"Dune","series_index":1.0,"tags":["sf"],"extra":5}',
       '2024-05-01 10:00:00', 2, 'reading', NULL, '{"chapter":"c","offset":3,"progress":0.33333333}'),
      ('empty-series', '{"title":"E","series":"","series_index":3}', 'not a date', 0, 'none', 4, 'not json'),
      ('number-series', '{"title":"N","series":7}', '2024-05-01', 0, 'odd status', NULL, NULL))");
  auto books = local_book_fields(lib_.conn(), lib_.library().folder);
  ASSERT_TRUE(books.ok()) << books.error().display();
  auto as_json = [&](const std::string& uuid) {
    Json object = Json::object();
    for (const auto& [name, value] : books->at(uuid).fields) object[name] = value;
    return write_json(object);
  };
  EXPECT_EQ(books->at("dune").added_at_ms, 1714557600000);
  // What the book lacks appears as null here. Leaving such fields out of a new entry happens
  // later, when the scan compares these values with the log.
  EXPECT_EQ(as_json("dune"),
            R"({"added_at":"2024-05-01 10:00:00","authors":null,"cover":null,"description":null,"identifiers":null,)"
            R"("language":null,"position":{"chapter":"c","offset":3,"progress":0.333333},"published":null,)"
            R"("publisher":null,"rating":null,"series":["Dune",1],"starred":true,"status":"reading","tags":["sf"],)"
            R"("title":"Dune"})");
  EXPECT_EQ(books->at("empty-series").added_at_ms, 1000);
  // A series needs a name that is a non-empty text: an empty name gives null even with index 3,
  // and so does the number 7 below. An unreadable position becomes null too, while an unknown
  // status passes through unchanged.
  EXPECT_EQ(books->at("empty-series").fields.at("series"), Json(nullptr));
  EXPECT_EQ(books->at("empty-series").fields.at("position"), Json(nullptr));
  EXPECT_EQ(books->at("empty-series").fields.at("rating"), Json(4));
  EXPECT_EQ(books->at("number-series").fields.at("series"), Json(nullptr));
  EXPECT_EQ(books->at("number-series").fields.at("status"), "odd status");

  for (std::string_view broken : {"[]", ""}) {
    // The row of the round before would make the call fail by itself, so it goes first and each
    // text is tried alone.
    run("DELETE FROM books WHERE uuid = 'broken'");
    ASSERT_TRUE(lib_.conn().execute("INSERT INTO books (uuid, metadata) VALUES ('broken', ?1)", broken).ok());
    // One unreadable book fails the whole call, although the three good rows from above are still
    // in the table.
    auto failed = local_book_fields(lib_.conn(), lib_.library().folder);
    ASSERT_FALSE(failed.ok()) << broken;
    EXPECT_TRUE(failed.error().display().starts_with("json error: ")) << failed.error().display();
  }
}

TEST_F(SyncLocalScanTest, RemovedBooksAreMarkedDeletedAndRevivedWhenBack) {
  std::int64_t id = test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune")});
  scan(1'800'000'000'000);
  {
    // The account holds the book's file.
    SyncLog log = *load_sync_log(lib_.library());
    // The u: field names a file by its SHA-256. It is set before the removal so that the revival
    // below has a mark to withdraw.
    stamp_field(log_entry(log, "book", "b1"), "u:" + kSha, Json(true), 5);
    ASSERT_TRUE(save_sync_log(log, lib_.library()).ok());
  }
  ASSERT_TRUE(*remove_book(lib_.conn(), id));
  // Entries that are deleted, merged or empty are never marked again.
  put_row("book", "gone", R"({"deleted":[true,5]})");
  put_row("book", "merged", R"({"into":["b1",5]})");
  put_row("book", "empty", "{}");
  // Added and removed between two scans: no trace.
  std::int64_t brief = test::insert_book(lib_.library(), {.uuid = "brief", .metadata = titled("Brief")});
  ASSERT_TRUE(*remove_book(lib_.conn(), brief));

  // b1 has an entry but no row in books, which is how a removal shows. The three planted entries
  // have no local book either, so it is their own content that must keep them from being marked.
  scan(1'800'000'001'000);
  EXPECT_NE(fields("book", "b1").find(R"("deleted":[true,1800000001000])"), std::string::npos);
  EXPECT_EQ(fields("book", "gone"), R"({"deleted":[true,5]})");
  EXPECT_EQ(fields("book", "merged"), R"({"into":["b1",5]})");
  EXPECT_EQ(fields("book", "empty"), "{}");
  EXPECT_EQ(fields("book", "brief"), "<no row>");

  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune")});
  // The same uuid is back, so its entry is reopened: deleted is not erased but turned to false
  // under a newer stamp, and the u: mark is withdrawn in the same scan.
  scan(1'800'000'002'000);
  const std::string revived = fields("book", "b1");
  EXPECT_NE(revived.find(R"("deleted":[false,1800000002000])"), std::string::npos) << revived;
  EXPECT_NE(revived.find(R"("u:)" + kSha + R"(":[false,1800000002000])"), std::string::npos) << revived;
  // Its other fields did not change, so they keep their first stamps.
  EXPECT_NE(revived.find(R"("title":["Dune",1714979289000])"), std::string::npos) << revived;
}

TEST_F(SyncLocalScanTest, ACoverThatDisappearsIsNotRecorded) {
  test::write_file(lib_ / "covers/b1.jpg", "image");
  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune"), .cover_path = "covers/b1.jpg"});
  scan(1'800'000'000'000);
  const std::string recorded = fields("book", "b1");
  EXPECT_NE(recorded.find(R"("cover":[{"ext":"jpg","sha":")"), std::string::npos) << recorded;

  std::filesystem::remove(lib_ / "covers/b1.jpg");
  // At this point the row still names a file that is gone; after the next update it names none.
  // Neither is recorded as a change, so the entry keeps the old fingerprint.
  EXPECT_FALSE(any_touched(scan(1'800'000'000'100)));
  run("UPDATE books SET cover_path = NULL");
  EXPECT_FALSE(any_touched(scan(1'800'000'000'200)));
  EXPECT_EQ(fields("book", "b1"), recorded);
}

TEST_F(SyncLocalScanTest, CollectionsGetUuidsNamesAndMemberMarks) {
  std::int64_t b1 = test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("One")});
  std::int64_t b2 = test::insert_book(lib_.library(), {.uuid = "b2", .metadata = titled("Two")});
  std::int64_t shelf = test::insert_collection(lib_.library(), "Shelf");
  test::add_to_collection(lib_.library(), shelf, b1);
  test::add_to_collection(lib_.library(), shelf, b2);
  std::int64_t empty = test::insert_collection(lib_.library(), "");
  scan(1'800'000'000'000);

  const std::string uuid =
      test::text_of(lib_.library(), "SELECT uuid FROM collections WHERE id = " + std::to_string(shelf));
  // The scan gives the collection its uuid: 36 characters in groups of 8-4-4-4-12 with hyphens.
  // Index 14 opens the third group and holds the version digit, 4 for a random uuid.
  ASSERT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[14], '4');
  EXPECT_EQ(uuid,
            test::text_of(lib_.library(), "SELECT lower(uuid) FROM collections WHERE id = " + std::to_string(shelf)));
  // Collections are stamped with the scan's now, where a new book takes its added time.
  EXPECT_EQ(fields("collection", uuid), R"({"m:b1":[true,1800000000000],"m:b2":[true,1800000000000],)"
                                        R"("name":["Shelf",1800000000000]})");
  // A name is recorded even when empty.
  const std::string empty_uuid =
      test::text_of(lib_.library(), "SELECT uuid FROM collections WHERE id = " + std::to_string(empty));
  EXPECT_EQ(fields("collection", empty_uuid), R"({"name":["",1800000000000]})");

  // Taken out: false. Removed from the library: the mark stays, the book is deleted.
  run("DELETE FROM collection_books WHERE book_id = " + std::to_string(b2));
  ASSERT_TRUE(*remove_book(lib_.conn(), b1));
  scan(1'800'000'000'100);
  EXPECT_EQ(fields("collection", uuid), R"({"m:b1":[true,1800000000000],"m:b2":[false,1800000000100],)"
                                        R"("name":["Shelf",1800000000000]})");
  EXPECT_NE(fields("book", "b1").find(R"("deleted":[true,1800000000100])"), std::string::npos);

  // A logged member merged into a book that is a local member stands for it.
  run("INSERT INTO collections (uuid, name, name_key) VALUES ('c-merged', 'Merged', 'merged');"
      "INSERT INTO collection_books SELECT c.id, b.id FROM collections c, books b "
      "WHERE c.uuid = 'c-merged' AND b.uuid = 'b2'");
  put_row("collection", "c-merged", R"({"m:old":[true,1],"name":["Merged",1]})");
  put_row("book", "old", R"({"into":["b2",1]})");
  // The local member is b2, but the log knows only old, whose entry links to b2. Without following
  // that link the scan would record m:b2 as true and m:old as false, two edits for a membership
  // that did not change.
  scan(1'800'000'000'200);
  EXPECT_EQ(fields("collection", "c-merged"), R"({"m:old":[true,1],"name":["Merged",1]})");

  run("DELETE FROM collections WHERE id = " + std::to_string(shelf));
  // Deleting the collection stamps the deleted field alone; the name and the member marks keep
  // their values and stamps.
  scan(1'800'000'000'300);
  EXPECT_EQ(fields("collection", uuid), R"({"deleted":[true,1800000000300],"m:b1":[true,1800000000000],)"
                                        R"("m:b2":[false,1800000000100],"name":["Shelf",1800000000000]})");
}

TEST_F(SyncLocalScanTest, SeriesMarksAreKeyedByTheLowerCasedName) {
  run("INSERT INTO series_marks (name, starred, status) VALUES ('Night Harbour', 0, 'none'),"
      " ('ÉTÉ', 1, 'reading')");
  scan(1'800'000'000'000);
  // An unstarred mark with status none still gets an entry, because the name is recorded whatever
  // the other values are.
  EXPECT_EQ(fields("series", "night harbour"), R"({"name":["Night Harbour",1800000000000]})");
  // The key is lower-cased beyond ASCII. SQLite's built-in lower() leaves É alone by default, so
  // it could not produce this key.
  EXPECT_EQ(fields("series", "été"), R"({"name":["ÉTÉ",1800000000000],"starred":[true,1800000000000],)"
                                     R"("status":["reading",1800000000000]})");
  run("DELETE FROM series_marks");
  // A missing series mark is not taken for a deletion, unlike a missing book or collection, so the
  // entry stays as it was.
  EXPECT_FALSE(any_touched(scan(1'800'000'000'100)));
  EXPECT_EQ(fields("series", "night harbour"), R"({"name":["Night Harbour",1800000000000]})");
}

}  // namespace
}  // namespace kesta::sync
