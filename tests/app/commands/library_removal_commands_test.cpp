/*
 * Exercises removing books, listing the removed ones and restoring them, against both the database
 * and the files in the library folder. A removal leaves a snapshot row in removed_books; a restore
 * rebuilds the book from that row or, when the library has a sync log, from the book's log entry.
 * Whether a book can return depends on its files still being there and on its content not having
 * been added again. A restored book gets a new id, so the tests follow books by uuid.
 */
#include <chrono>
#include <filesystem>

#include "core/sync/build_sync_items.h"
#include "core/sync/sync_log.h"

#include "tests/app/commands/library_commands_fixture.h"

namespace kesta::app::test {
namespace {

using kesta::test::titled;

class RemovalTest : public LibraryCommandsTest {
 protected:
  // A book file written under books/ and its files row.
  std::string stored_file(std::int64_t book_id, char digit, std::string_view content) {
    // The digest is a repeated character, not a hash of the content: 'a' gives 64 times "a" and
    // the path books/aa/aaaa….epub. Tests can thus name a file's sha256 in advance, and two books
    // given the same digit would share one path.
    std::string sha(64, digit);
    std::string stored = "books/" + sha.substr(0, 2) + "/" + sha + ".epub";
    kesta::test::write_file(folder_ / stored, content);
    with_library([&](Library& library) {
      return kesta::test::insert_file(
          library, book_id, {.path = stored, .size = static_cast<std::int64_t>(content.size()), .sha256 = sha});
    });
    return stored;
  }

  // Has to be asked while the book is still in the library: after a removal get_book answers null.
  std::string uuid_of(std::int64_t id) { return call("get_book", {{"id", id}}).json()["uuid"]; }
  Json removed() {
    Answer answer = call("removed_books");
    EXPECT_TRUE(answer.ok) << answer;
    return answer.json();
  }
};

TEST_F(RemovalTest, RemovedBookComesBackWithFilesCoverAndCollections) {
  // Star, status, rating, cover and position are all set, so that a field lost on the way through
  // the snapshot shows up in the comparison at the end.
  std::int64_t id = with_library([](Library& library) {
    return kesta::test::insert_book(library, {.metadata = titled("Dune", {"Frank Herbert"}),
                                              .starred = 1,
                                              .status = "reading",
                                              .rating = 5,
                                              .cover_path = "covers/dune.jpg",
                                              .position = R"({"chapter":"c","offset":3,"progress":0.25})"});
  });
  kesta::test::write_file(folder_ / "covers/dune.jpg", "jpeg");
  std::string kept = stored_file(id, 'a', "first file");
  std::string lost = stored_file(id, 'b', "second file");
  std::int64_t shelf = with_library([&](Library& library) {
    std::int64_t collection = kesta::test::insert_collection(library, "Shelf");
    kesta::test::add_to_collection(library, collection, id);
    return collection;
  });
  std::int64_t gone = with_library([&](Library& library) {
    std::int64_t collection = kesta::test::insert_collection(library, "Gone");
    kesta::test::add_to_collection(library, collection, id);
    return collection;
  });
  // The reference for the restored book. Its id and files are expected to differ afterwards, so
  // those two are checked apart from the list of equal keys.
  Json before = call("get_book", {{"id", id}}).json();
  std::string uuid = before["uuid"];
  book("Later");

  EXPECT_EQ(call("remove_books", {{"ids", {id}}}).text, "null");
  EXPECT_TRUE(sync_woken());
  EXPECT_EQ(call("get_book", {{"id", id}}).text, "null");
  // Removal takes only the rows away. The files and the cover stay on disk, and the restored book
  // points at the same paths again.
  EXPECT_TRUE(std::filesystem::exists(folder_ / kept));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "covers/dune.jpg"));

  Json listed = removed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["uuid"], uuid);
  EXPECT_EQ(listed[0]["title"], "Dune");
  EXPECT_EQ(listed[0]["authors"], Json({"Frank Herbert"}));
  // The time comes from the clock, so only a lower bound can be checked. The next check splices
  // the value itself into the expected text.
  EXPECT_GT(listed[0]["removed_at"].get<std::int64_t>(), 1'600'000'000);
  // Comparing the dumped text also fixes the order of the keys and rules out extra ones.
  EXPECT_EQ(listed[0].dump(), R"({"uuid":")" + uuid + R"(","title":"Dune","authors":["Frank Herbert"],"removed_at":)" +
                                  listed[0]["removed_at"].dump() + "}");
  // Listing removed books is a read and must not wake sync.
  EXPECT_FALSE(sync_woken());

  // One file went from the disk, one collection was deleted meanwhile.
  std::filesystem::remove(folder_ / lost);
  ASSERT_EQ(call("delete_collection", {{"id", gone}}).text, "null");
  // Called only to clear the flag after the collection was deleted, so that the next check tells
  // about the restore alone.
  sync_woken();

  EXPECT_EQ(call("restore_books", {{"uuids", {uuid}}}).text, "null");
  EXPECT_TRUE(sync_woken());
  Json books = call("list_books").json();
  ASSERT_EQ(books.size(), 2u);
  // Later is expected first and the restored Dune, which keeps its old added_at, second.
  Json back = books[1];
  EXPECT_NE(back["id"], before["id"]);
  for (const char* key : {"uuid", "metadata", "added_at", "starred", "status", "rating", "cover_path", "position"})
    EXPECT_EQ(back[key], before[key]) << key;
  // Of the two files only the one still on disk returns. The missing one does not stop the
  // restore, as the other can still be read.
  ASSERT_EQ(back["files"].size(), 1u);
  EXPECT_EQ(back["files"][0]["path"], (folder_ / kept).string());
  // The membership is written for the new id. The collection deleted in the meantime is passed
  // over without an error.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books WHERE collection_id = " + std::to_string(shelf) +
                  " AND book_id = " + back["id"].dump()),
            1);
  // A successful restore uses up the snapshot, so the book is no longer listed as removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 0);
  EXPECT_EQ(removed(), Json::array());

  // A second restore of the same uuid.
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid}}}).text, "This book is already back");
}

TEST_F(RemovalTest, RemovingIsAllOrNothing) {
  std::int64_t a = book("A");
  // An empty list succeeds without doing anything, so sync stays asleep.
  EXPECT_EQ(call("remove_books", {{"ids", Json::array()}}).text, "null");
  EXPECT_FALSE(sync_woken());
  // Book a exists and comes first in the list, so its removal has to be undone when 99 is not
  // found. The count of books below shows that it was.
  EXPECT_EQ(call("remove_books", {{"ids", {a, 99}}}).text, "not found: book 99");
  // With the id given twice, the first pass removes the book and the second no longer finds it, so
  // the error names a book that existed when the call began. The whole call is rolled back.
  EXPECT_EQ(call("remove_books", {{"ids", {a, a}}}).text, "not found: book " + std::to_string(a));
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 0);
  // The removals that were rolled back still moved the counter.
  EXPECT_TRUE(sync_woken());
}

TEST_F(RemovalTest, OnlyBooksThatCanComeBackAreListed) {
  EXPECT_EQ(removed(), Json::array());
  // Three books, one for each outcome: one that never had a file, one whose only file is deleted
  // from disk after the removal, and one whose content is added again under another book.
  std::int64_t no_files = book("No files");
  std::int64_t files_gone = book("Files gone");
  std::string gone_path = stored_file(files_gone, 'c', "x");
  std::int64_t imported_again = book("Imported again");
  stored_file(imported_again, 'd', "y");
  std::string uuid_no_files = uuid_of(no_files), uuid_files_gone = uuid_of(files_gone),
              uuid_again = uuid_of(imported_again);
  ASSERT_EQ(call("remove_books", {{"ids", {no_files, files_gone, imported_again}}}).text, "null");
  std::filesystem::remove(folder_ / gone_path);
  // The same content comes back as another book.
  std::int64_t other = book("Other");
  // The digest equals that of the file of "Imported again", while the path differs. It is the
  // shared sha256 that keeps the removed book off the list.
  with_library([&](Library& library) {
    return kesta::test::insert_file(library, other, {.path = "elsewhere.epub", .sha256 = std::string(64, 'd')});
  });

  Json listed = removed();
  // A book without files has nothing that could be missing, so it is listed. The other two are
  // held back.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["uuid"], uuid_no_files);
  const std::string refusal = "This book can no longer be brought back, or it has been added again";
  // The first uuid could be restored alone, as the end of this test does, but one refused uuid in
  // the call refuses them all.
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid_no_files, uuid_files_gone}}}).text, refusal);
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid_again}}}).text, refusal);
  EXPECT_EQ(call("restore_books", {{"uuids", {"never-a-book"}}}).text, refusal);
  // Nothing changed by the refused calls; the rows of the unlisted books stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);

  EXPECT_EQ(call("restore_books", {{"uuids", Json::array()}}).text, "null");
  // Given twice: the second finds no snapshot any more and has no entry to revive.
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid_no_files, uuid_no_files}}}).text, "null");
  // "Other" and one "No files": the repeated uuid did not create a second copy.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 2);
}

TEST_F(RemovalTest, NewestFirstThenTitleInByteOrder) {
  std::vector<std::string> uuids;
  for (std::string title : {"b", "B", "a", "Old"}) uuids.push_back(uuid_of(book(title)));
  // A fresh library numbers its books from 1, so these are the four books just added.
  ASSERT_EQ(call("remove_books", {{"ids", {1, 2, 3, 4}}}).text, "null");
  with_library([](Library& library) {
    // The order of the statements matters: the first gives all rows the same time, the second then
    // makes "Old" older.
    return library.conn
        .execute_batch(
            "UPDATE removed_books SET removed_at = 2000;"
            "UPDATE removed_books SET removed_at = 1000 WHERE json_extract(book, '$.metadata') LIKE '%Old%'")
        .ok();
  });
  std::vector<std::string> titles;
  for (const Json& entry : removed()) titles.push_back(entry["title"]);
  // Three rows share the time 2000 and fall back to the title: "B" (0x42) comes before "a" (0x61)
  // and "b" (0x62). "Old" would sort before "a" by title, but its earlier time puts it last.
  EXPECT_EQ(titles, (std::vector<std::string>{"B", "a", "b", "Old"}));
}

TEST_F(RemovalTest, BrokenSnapshotFailsTheListAndTheRestore) {
  std::string uuid = uuid_of(book("A"));
  ASSERT_EQ(call("remove_books", {{"ids", {1}}}).text, "null");
  with_library([](Library& library) {
    // The text is valid JSON with most of the book's fields absent, so it fails when it is read as
    // a snapshot. One such row makes the whole list fail; it is not skipped.
    return library.conn.execute_batch("UPDATE removed_books SET book = '{\"metadata\":\"{}\"}'").ok();
  });
  Answer listed = call("removed_books");
  EXPECT_FALSE(listed.ok);
  EXPECT_TRUE(listed.text.starts_with("json error: ")) << listed;
  EXPECT_TRUE(call("restore_books", {{"uuids", {uuid}}}).text.starts_with("json error: "));
  // A single string is not accepted in place of a list of uuids.
  EXPECT_FALSE(call("restore_books", {{"uuids", "x"}}).ok);
}

TEST_F(RemovalTest, ALibraryInSyncRestoresFromSnapshotsAndFromItsChangeLog) {
  std::int64_t dune = book("Dune", {"Frank Herbert"});
  std::string dune_file = stored_file(dune, 'a', "dune file");
  std::int64_t shelf = with_library([&](Library& library) {
    std::int64_t collection = kesta::test::insert_collection(library, "Shelf");
    kesta::test::add_to_collection(library, collection, dune);
    return collection;
  });
  const std::string dune_uuid = uuid_of(dune);
  const std::string far_uuid = "f0000000-0000-4000-8000-000000000001";
  const std::string far_sha(64, 'f'), cover_sha(64, 'c'), dune_sha(64, 'a');
  // In milliseconds, one minute before now. It is later than the other stamps on Far's fields and
  // earlier than the restore, whose own stamp is compared with it at the end.
  const std::int64_t removed_far_at =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      60'000;

  // A sync pass recorded the library; the account holds Dune's file. Another device
  // removed a book "Far" that had been put on the shelf there.
  std::string shelf_uuid = with_library([&](Library& library) {
    sync::SyncLog log = *sync::load_sync_log(library);
    // Fills the log from the library, which gives Dune and the shelf their entries. The stamps
    // added below imitate what came from the account and the other device.
    EXPECT_TRUE(sync::build_sync_items(log, library, 1'700'000'000'000).ok());
    sync::stamp_field(sync::log_entry(log, "book", dune_uuid), "u:" + dune_sha, Json(true), 1'700'000'000'000);
    std::string uuid = kesta::test::text_of(library, "SELECT uuid FROM collections");
    // A shelf's entry holds its members as "m:" plus the book's uuid. Far gets a membership here
    // although the library has no row for it.
    sync::stamp_field(sync::log_entry(log, "collection", uuid), "m:" + far_uuid, Json(true), 1'700'000'000'001);
    sync::LogEntry& far = sync::log_entry(log, "book", far_uuid);
    sync::stamp_field(far, "title", "Far", 1'600'000'000'000);
    sync::stamp_field(far, "authors", Json({"Ann"}), 1'600'000'000'000);
    sync::stamp_field(far, "added_at", "2023-09-13 12:26:40", 1'600'000'000'000);
    sync::stamp_field(far, "status", "reading", 1'600'000'000'000);
    sync::stamp_field(far, "cover", Json{{"ext", "jpg"}, {"sha", cover_sha}}, 1'600'000'000'000);
    // The "f:" field describes the file and the "u:" field below says that the account holds it.
    // Both carry the digest in their key, and together they give the "elsewhere" entry expected
    // after the restore.
    sync::stamp_field(far, "f:" + far_sha,
                      Json{{"ext", "epub"}, {"format", "epub"}, {"protection", "none"}, {"size", 7}},
                      1'600'000'000'000);
    sync::stamp_field(far, "u:" + far_sha, true, 1'600'000'000'000);
    // The removal is one more field: title, authors and the rest stay in the entry, and Far is
    // rebuilt from them.
    sync::stamp_field(far, "deleted", true, removed_far_at);
    EXPECT_TRUE(sync::save_sync_log(log, library).ok());
    return uuid;
  });
  ASSERT_EQ(call("remove_books", {{"ids", {dune}}}).text, "null");
  // Dune is listed through its snapshot and Far through its log entry.
  ASSERT_EQ(removed().size(), 2u);
  sync_woken();

  // One call mixes both sources, so restoring from the log and from a snapshot must work within
  // the same job.
  EXPECT_EQ(call("restore_books", {{"uuids", {dune_uuid, far_uuid}}}).text, "null");
  EXPECT_TRUE(sync_woken());
  EXPECT_EQ(removed(), Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 0);

  Json books = call("list_books").json();
  ASSERT_EQ(books.size(), 2u);
  Json back = books[0], far = books[1];
  EXPECT_EQ(back["uuid"], dune_uuid);
  ASSERT_EQ(back["files"].size(), 1u);
  EXPECT_EQ(back["files"][0]["path"], (folder_ / dune_file).string());
  // The book removed elsewhere comes back from its entry, its file still in the account.
  EXPECT_EQ(far["uuid"], far_uuid);
  EXPECT_EQ(far["metadata"]["title"], "Far");
  EXPECT_EQ(far["metadata"]["authors"], Json({"Ann"}));
  EXPECT_EQ(far["added_at"], "2023-09-13 12:26:40");
  EXPECT_EQ(far["status"], "reading");
  // No file of Far was ever on this disk, so "files" stays empty and the file appears under
  // "elsewhere", ready because the account has it.
  EXPECT_EQ(far["files"], Json::array());
  EXPECT_EQ(far["elsewhere"].dump(),
            R"([{"sha256":")" + far_sha + R"(","format":"epub","protection":"none","size":7,"ready":true}])");
  // The path is put together from the digest and extension in the "cover" field. The test wrote no
  // such picture to disk.
  EXPECT_EQ(text_of("SELECT cover_path FROM books WHERE uuid = '" + far_uuid + "'"), "covers/" + cover_sha + ".jpg");
  // Both are on the shelf again: Dune from its snapshot, Far from the shelf's entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books WHERE collection_id = " + std::to_string(shelf)), 2);

  // The change log records the restore: both books live again, Dune's upload marks
  // reset, Far's kept (its file is still in the account).
  with_library([&](Library& library) {
    sync::SyncLog log = *sync::load_sync_log(library);
    const sync::LogEntry& dune_entry = *sync::find_entry(log, "book", dune_uuid);
    const sync::LogEntry& far_entry = *sync::find_entry(log, "book", far_uuid);
    EXPECT_TRUE(sync::is_live_book(dune_entry.fields));
    EXPECT_TRUE(sync::is_live_book(far_entry.fields));
    EXPECT_TRUE(dune_entry.dirty.contains("deleted"));
    EXPECT_EQ(dune_entry.fields.at("u:" + dune_sha).value, Json(false));
    EXPECT_EQ(far_entry.fields.at("u:" + far_sha).value, Json(true));
    // Restoring does not drop the "deleted" field. It writes it again with a later stamp than the
    // removal from the other device.
    EXPECT_GT(far_entry.fields.at("deleted").stamp, removed_far_at);
    const sync::LogEntry& shelf_entry = *sync::find_entry(log, "collection", shelf_uuid);
    EXPECT_EQ(shelf_entry.fields.at("m:" + dune_uuid).value, Json(true));
    EXPECT_EQ(shelf_entry.fields.at("m:" + far_uuid).value, Json(true));
    return 0;
  });
}

TEST_F(RemovalTest, ALibraryInSyncStillRefusesWhatIsNotListed) {
  std::string uuid = uuid_of(book("A"));
  with_library([](Library& library) {
    // One row of another kind is enough for this library to count as in sync. It says nothing
    // about the book, whose own entry is looked for after the restore.
    return library.conn.execute_batch("INSERT INTO sync_items VALUES ('series', 'x', '{}', '[]')").ok();
  });
  ASSERT_EQ(call("remove_books", {{"ids", {1}}}).text, "null");
  EXPECT_EQ(call("restore_books", {{"uuids", {"never-a-book"}}}).text,
            "This book can no longer be brought back, or it has been added again");
  ASSERT_EQ(call("restore_books", {{"uuids", {uuid}}}).text, "null");
  // The restore recorded the book in the log.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE kind = 'book' AND key = '" + uuid + "'"), 1);
  // The same answer as in a library without a log, although the book now has a log entry.
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid}}}).text, "This book is already back");
  EXPECT_EQ(call("restore_books", {{"uuids", Json::array()}}).text, "null");
}

}  // namespace
}  // namespace kesta::app::test
