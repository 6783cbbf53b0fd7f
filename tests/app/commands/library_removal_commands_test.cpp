#include <filesystem>

#include "tests/app/commands/library_commands_fixture.h"

namespace kesta::app::test {
namespace {

using kesta::test::titled;

class RemovalTest : public LibraryCommandsTest {
 protected:
  // A book file written under books/ and its files row.
  std::string stored_file(std::int64_t book_id, char digit, std::string_view content) {
    std::string sha(64, digit);
    std::string stored = "books/" + sha.substr(0, 2) + "/" + sha + ".epub";
    kesta::test::write_file(folder_ / stored, content);
    with_library([&](Library& library) {
      return kesta::test::insert_file(library, book_id,
                                      {.path = stored, .size = static_cast<std::int64_t>(content.size()), .sha256 = sha});
    });
    return stored;
  }

  std::string uuid_of(std::int64_t id) { return call("get_book", {{"id", id}}).json()["uuid"]; }
  Json removed() {
    Answer answer = call("removed_books");
    EXPECT_TRUE(answer.ok) << answer;
    return answer.json();
  }
};

TEST_F(RemovalTest, RemovedBookComesBackWithFilesCoverAndCollections) {
  std::int64_t id = with_library([](Library& library) {
    return kesta::test::insert_book(library, {.metadata = titled("Dune", {"Frank Herbert"}), .starred = 1,
                                              .status = "reading", .rating = 5, .cover_path = "covers/dune.jpg",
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
  Json before = call("get_book", {{"id", id}}).json();
  std::string uuid = before["uuid"];
  book("Later");

  EXPECT_EQ(call("remove_books", {{"ids", {id}}}).text, "null");
  EXPECT_TRUE(sync_woken());
  EXPECT_EQ(call("get_book", {{"id", id}}).text, "null");
  EXPECT_TRUE(std::filesystem::exists(folder_ / kept));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "covers/dune.jpg"));

  Json listed = removed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["uuid"], uuid);
  EXPECT_EQ(listed[0]["title"], "Dune");
  EXPECT_EQ(listed[0]["authors"], Json({"Frank Herbert"}));
  EXPECT_GT(listed[0]["removed_at"].get<std::int64_t>(), 1'600'000'000);
  EXPECT_EQ(listed[0].dump(), R"({"uuid":")" + uuid + R"(","title":"Dune","authors":["Frank Herbert"],"removed_at":)" +
                                  listed[0]["removed_at"].dump() + "}");
  EXPECT_FALSE(sync_woken());

  // One file went from the disk, one collection was deleted meanwhile.
  std::filesystem::remove(folder_ / lost);
  ASSERT_EQ(call("delete_collection", {{"id", gone}}).text, "null");
  sync_woken();

  EXPECT_EQ(call("restore_books", {{"uuids", {uuid}}}).text, "null");
  EXPECT_TRUE(sync_woken());
  Json books = call("list_books").json();
  ASSERT_EQ(books.size(), 2u);
  Json back = books[1];
  EXPECT_NE(back["id"], before["id"]);
  for (const char* key : {"uuid", "metadata", "added_at", "starred", "status", "rating", "cover_path", "position"})
    EXPECT_EQ(back[key], before[key]) << key;
  ASSERT_EQ(back["files"].size(), 1u);
  EXPECT_EQ(back["files"][0]["path"], (folder_ / kept).string());
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books WHERE collection_id = " + std::to_string(shelf) +
                  " AND book_id = " + back["id"].dump()),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 0);
  EXPECT_EQ(removed(), Json::array());

  // A second restore of the same uuid.
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid}}}).text, "This book is already back");
}

TEST_F(RemovalTest, RemovingIsAllOrNothing) {
  std::int64_t a = book("A");
  EXPECT_EQ(call("remove_books", {{"ids", Json::array()}}).text, "null");
  EXPECT_FALSE(sync_woken());
  EXPECT_EQ(call("remove_books", {{"ids", {a, 99}}}).text, "not found: book 99");
  EXPECT_EQ(call("remove_books", {{"ids", {a, a}}}).text, "not found: book " + std::to_string(a));
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 0);
  // The removals that were rolled back still moved the counter.
  EXPECT_TRUE(sync_woken());
}

TEST_F(RemovalTest, OnlyBooksThatCanComeBackAreListed) {
  EXPECT_EQ(removed(), Json::array());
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
  with_library([&](Library& library) {
    return kesta::test::insert_file(library, other, {.path = "elsewhere.epub", .sha256 = std::string(64, 'd')});
  });

  Json listed = removed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["uuid"], uuid_no_files);
  const std::string refusal = "This book can no longer be brought back, or it has been added again";
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid_no_files, uuid_files_gone}}}).text, refusal);
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid_again}}}).text, refusal);
  EXPECT_EQ(call("restore_books", {{"uuids", {"never-a-book"}}}).text, refusal);
  // Nothing changed by the refused calls; the rows of the unlisted books stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);

  EXPECT_EQ(call("restore_books", {{"uuids", Json::array()}}).text, "null");
  // Given twice: the second finds no snapshot any more and has no entry to revive.
  EXPECT_EQ(call("restore_books", {{"uuids", {uuid_no_files, uuid_no_files}}}).text, "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 2);
}

TEST_F(RemovalTest, NewestFirstThenTitleInByteOrder) {
  std::vector<std::string> uuids;
  for (std::string title : {"b", "B", "a", "Old"}) uuids.push_back(uuid_of(book(title)));
  ASSERT_EQ(call("remove_books", {{"ids", {1, 2, 3, 4}}}).text, "null");
  with_library([](Library& library) {
    return library.conn.execute_batch(
        "UPDATE removed_books SET removed_at = 2000;"
        "UPDATE removed_books SET removed_at = 1000 WHERE json_extract(book, '$.metadata') LIKE '%Old%'").ok();
  });
  std::vector<std::string> titles;
  for (const Json& entry : removed()) titles.push_back(entry["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"B", "a", "b", "Old"}));
}

TEST_F(RemovalTest, BrokenSnapshotFailsTheListAndTheRestore) {
  std::string uuid = uuid_of(book("A"));
  ASSERT_EQ(call("remove_books", {{"ids", {1}}}).text, "null");
  with_library([](Library& library) {
    return library.conn.execute_batch("UPDATE removed_books SET book = '{\"metadata\":\"{}\"}'").ok();
  });
  Answer listed = call("removed_books");
  EXPECT_FALSE(listed.ok);
  EXPECT_TRUE(listed.text.starts_with("json error: ")) << listed;
  EXPECT_TRUE(call("restore_books", {{"uuids", {uuid}}}).text.starts_with("json error: "));
  EXPECT_FALSE(call("restore_books", {{"uuids", "x"}}).ok);
}

TEST_F(RemovalTest, LibraryInSyncIsNotRestoredBehindItsChangeLog) {
  std::string uuid = uuid_of(book("A"));
  ASSERT_EQ(call("remove_books", {{"ids", {1}}}).text, "null");
  with_library([](Library& library) {
    return library.conn.execute_batch("INSERT INTO sync_items VALUES ('series', 'x', '{}', '[]')").ok();
  });
  EXPECT_EQ(call("removed_books").json().size(), 1u);
  Answer answer = call("restore_books", {{"uuids", {uuid}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "unsupported format: restoring books of a library that takes part in sync");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM removed_books"), 1);
}

}  // namespace
}  // namespace kesta::app::test
