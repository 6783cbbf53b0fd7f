/*
 * Checks the commands that save, list and delete collections, and those that mark and list series.
 * Calls go through the dispatcher and are compared with the exact JSON or error sentence, while
 * SQL confirms what was stored. The two groups compare names differently: collection names clash
 * ignoring case even beyond ASCII, while series marks ignore case for ASCII letters only. Several
 * tests call sync_woken() just to discard an earlier wake-up before checking that a later call
 * causes none.
 */
#include "tests/app/commands/library_commands_fixture.h"

namespace kesta::app::test {
namespace {

using CollectionsTest = LibraryCommandsTest;

// Passes the name and ids on unchanged, so trimming, sorting and dropping duplicates are left to
// the command under test.
Json details(std::string name, std::vector<std::int64_t> ids) { return {{"name", name}, {"book_ids", ids}}; }

TEST_F(CollectionsTest, SaveTrimsNameKeysItAndAnswersTheSortedMembers) {
  std::int64_t two = book("Two");
  std::int64_t seven = book("Seven");
  // The expected text below lists `two` before `seven`, which is sorted order only if ids grow
  // with insertion.
  ASSERT_LT(two, seven);
  Answer saved = call("save_collection", {{"details", details("  Weekend  ", {seven, two, seven})}});
  ASSERT_TRUE(saved.ok) << saved;
  std::int64_t id = saved.json()["id"].get<std::int64_t>();
  // The ids were sent as seven, two, seven and come back sorted with the duplicate gone. Comparing
  // the whole text also fixes the order of the keys.
  EXPECT_EQ(saved.text, R"({"id":)" + std::to_string(id) + R"(,"name":"Weekend","book_ids":[)" + std::to_string(two) +
                            "," + std::to_string(seven) + "]}");
  // IFNULL is needed because a NULL uuid would turn the whole joined string into NULL. A newly
  // saved collection is expected to have none.
  EXPECT_EQ(text_of("SELECT name || '|' || name_key || '|' || IFNULL(uuid, 'none') FROM collections"),
            "Weekend|weekend|none");
  EXPECT_TRUE(sync_woken());

  // Another new collection whose name differs only in case clashes.
  Answer clash = call("save_collection", {{"details", details("WEEKEND", {})}});
  EXPECT_EQ(clash.text, "A collection named 'WEEKEND' already exists");
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections"), 1);

  // The collection itself may take the name in other letter case.
  Answer renamed = call("save_collection", {{"id", id}, {"details", details("weekend", {two})}});
  ASSERT_TRUE(renamed.ok) << renamed;
  EXPECT_EQ(renamed.json()["name"], "weekend");
  EXPECT_EQ(renamed.json()["book_ids"], Json({two}));
  EXPECT_EQ(text_of("SELECT name || '|' || name_key FROM collections"), "weekend|weekend");

  Answer other = call("save_collection", {{"details", details("Other", {})}});
  ASSERT_TRUE(other.ok);
  // Saving under an existing id doesn't lift the name check: the key "weekend" belongs to the
  // other collection.
  EXPECT_EQ(call("save_collection", {{"id", other.json()["id"]}, {"details", details("Weekend", {})}}).text,
            "A collection named 'Weekend' already exists");
  // "Other" kept its name after the refused rename. It is listed first although it was created
  // second, so the order follows the name and not the id.
  EXPECT_EQ(call("list_collections").text, R"([{"id":)" + other.json()["id"].dump() +
                                               R"(,"name":"Other","book_ids":[]},{"id":)" + std::to_string(id) +
                                               R"(,"name":"weekend","book_ids":[)" + std::to_string(two) + "]}]");
}

TEST_F(CollectionsTest, NamesDifferingInCaseBeyondAsciiClashToo) {
  ASSERT_TRUE(call("save_collection", {{"details", details("Éte", {})}}).ok);
  EXPECT_EQ(call("save_collection", {{"details", details("éte", {})}}).text, "A collection named 'éte' already exists");
  // Spaces, tabs and line breaks are all trimmed, which leaves an empty name.
  EXPECT_EQ(call("save_collection", {{"details", details(" \t\n ", {})}}).text, "Collection name cannot be empty");
}

TEST_F(CollectionsTest, RefusedSavesWriteNothing) {
  std::int64_t a = book("A");
  // The missing ids are sent in descending order, yet the smaller is reported. With a = 1 the list
  // is 10, 5, 1 and the error names book 5.
  Answer missing = call("save_collection", {{"details", details("New", {9 + a, 4 + a, a})}});
  EXPECT_EQ(missing.text, "not found: book " + std::to_string(4 + a));
  // No collection is called "Free" and book `a` exists, so the unknown id is the only thing left
  // to refuse.
  EXPECT_EQ(call("save_collection", {{"id", 99}, {"details", details("Free", {a})}}).text, "not found: collection 99");
  // A missing member must not leave the new collection behind without its books.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books"), 0);
  EXPECT_FALSE(sync_woken());

  // Details may also come as an array, but both values are required, so a name alone is refused.
  Answer bad = call("save_collection", {{"details", Json::parse(R"(["only name"])")}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("struct CollectionDetails with 2 elements"), std::string::npos) << bad;
  EXPECT_NE(call("save_collection", {{"details", 1}}).text.find("struct CollectionDetails"), std::string::npos);
}

TEST_F(CollectionsTest, EmptySaveEmptiesAndDeleteKeepsTheBooks) {
  std::int64_t a = book("A");
  Json saved = call("save_collection", {{"details", details("Set", {a})}}).json();
  // A save replaces the member list rather than adding to it, so an empty list removes the last
  // book.
  Answer emptied = call("save_collection", {{"id", saved["id"]}, {"details", details("Set", {})}});
  EXPECT_EQ(emptied.json()["book_ids"], Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books"), 0);
  ASSERT_TRUE(call("save_collection", {{"id", saved["id"]}, {"details", details("Set", {a})}}).ok);
  // Takes the wake-up left by the saves, otherwise the check after the failed delete would see it.
  sync_woken();

  EXPECT_EQ(call("delete_collection", {{"id", 99}}).text, "not found: collection 99");
  EXPECT_FALSE(sync_woken());
  EXPECT_EQ(call("delete_collection", {{"id", saved["id"]}}).text, "null");
  EXPECT_TRUE(sync_woken());
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books"), 0);
  // Deleting the collection removes its membership rows, but the book itself stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
  EXPECT_FALSE(call("delete_collection").ok);
}

TEST_F(CollectionsTest, ListIsInByteOrderOfTheKey) {
  // Saved out of order, so the expected list can't come from insertion order. "Ünder" ends up last
  // because its first letter is encoded in bytes above the ASCII range.
  for (std::string name : {"b", "A", "c", "Ünder"})
    ASSERT_TRUE(call("save_collection", {{"details", details(name, {})}}).ok);
  std::vector<std::string> names;
  for (const Json& record : call("list_collections").json()) names.push_back(record["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", "Ünder"}));
}

using SeriesMarksTest = LibraryCommandsTest;

TEST_F(SeriesMarksTest, MarksAreFoundIgnoringAsciiCaseAndKeepTheStoredName) {
  EXPECT_EQ(call("series_marks").text, "[]");
  EXPECT_EQ(call("mark_series", {{"name", "  Fantasy  "}}).text,
            R"({"name":"Fantasy","starred":false,"status":"none"})");
  EXPECT_TRUE(sync_woken());
  ASSERT_TRUE(call("mark_series", {{"name", "Fantasy"}, {"starred", true}, {"status", "reading"}}).ok);

  // The mark is found through "fantasy" but keeps the name "Fantasy", and starred stays true
  // because this call leaves it out.
  EXPECT_EQ(call("mark_series", {{"name", "fantasy"}, {"status", "finished"}}).text,
            R"({"name":"Fantasy","starred":true,"status":"finished"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM series_marks"), 1);

  // A row equal byte for byte is taken before one equal in ASCII case only.
  with_library(
      [](Library& library) { return library.conn.execute("INSERT INTO series_marks (name) VALUES ('FANTASY')").ok(); });
  EXPECT_EQ(call("mark_series", {{"name", "FANTASY"}, {"starred", true}}).text,
            R"({"name":"FANTASY","starred":true,"status":"none"})");
  // The mark above went to the exact match, so the other row keeps its earlier status.
  EXPECT_EQ(text_of("SELECT status FROM series_marks WHERE name = 'Fantasy'"), "finished");

  // Letters beyond ASCII are not folded: two marks.
  ASSERT_TRUE(call("mark_series", {{"name", "Élan"}}).ok);
  ASSERT_TRUE(call("mark_series", {{"name", "élan"}}).ok);
  // The four are "Fantasy", "FANTASY", "Élan" and "élan".
  EXPECT_EQ(count("SELECT COUNT(*) FROM series_marks"), 4);
}

TEST_F(SeriesMarksTest, StatusesAndNamesAreChecked) {
  // The short form "wtr" is accepted here and answered as "want_to_read", whereas edit_books
  // refuses it.
  EXPECT_EQ(call("mark_series", {{"name", "S"}, {"status", "wtr"}}).text,
            R"({"name":"S","starred":false,"status":"want_to_read"})");
  // Discards the wake-up of the successful mark, so the check below speaks for the two refused
  // calls.
  sync_woken();
  // Status names are matched with their case, so "Reading" is not taken for "reading".
  EXPECT_EQ(call("mark_series", {{"name", "S"}, {"status", "Reading"}}).text, "invalid status");
  EXPECT_EQ(call("mark_series", {{"name", " \t\n"}}).text, "Series name cannot be empty");
  EXPECT_FALSE(sync_woken());
  EXPECT_FALSE(call("mark_series", {{"starred", true}}).ok);
  // Setting what is stored still answers the mark and wakes the sync loop.
  EXPECT_EQ(call("mark_series", {{"name", "S"}, {"status", nullptr}, {"starred", nullptr}}).text,
            R"({"name":"S","starred":false,"status":"want_to_read"})");
  EXPECT_TRUE(sync_woken());
}

TEST_F(SeriesMarksTest, ListReadsUnknownStatusesAsNoneInNocaseOrder) {
  // Written by SQL because the command would refuse a status such as 'Done', and the list must
  // still cope with one already stored.
  with_library([](Library& library) {
    return library.conn
        .execute_batch(
            "INSERT INTO series_marks (name, starred, status) VALUES ('b', 2, 'wtr'), ('A', 0, 'Done'), ('c', 0, "
            "'read')")
        .ok();
  });
  // 'wtr' reads as want_to_read, 'read' as finished and the unknown 'Done' as none, while a
  // starred value of 2 counts as true.
  EXPECT_EQ(call("series_marks").text,
            R"([{"name":"A","starred":false,"status":"none"},{"name":"b","starred":true,"status":"want_to_read"},)"
            R"({"name":"c","starred":false,"status":"finished"}])");
  EXPECT_FALSE(sync_woken());
  // A later mark without a status writes the none it read.
  ASSERT_TRUE(call("mark_series", {{"name", "a"}, {"starred", true}}).ok);
  // The stored 'Done' is gone: the mark was found through "a", its status was read as none, and
  // that value was written back.
  EXPECT_EQ(text_of("SELECT status FROM series_marks WHERE name = 'A'"), "none");
}

}  // namespace
}  // namespace kesta::app::test
