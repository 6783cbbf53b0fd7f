/*
 * Checks the list of removed books that can still be restored, which draws on two sources: the
 * snapshots that a removal on this device leaves in removed_books, and the change-log entries of
 * books deleted elsewhere. The tests plant rows, list them as of a fixed time and compare what
 * comes back. Log stamps are in milliseconds, while snapshots and the list count removal times in
 * seconds.
 */
#include "core/sync/removed_books_list.h"

#include <gtest/gtest.h>

#include "core/store/removal.h"
#include "core/sync/sync_log.h"
#include "tests/support/temp_library.h"

namespace kesta::sync {
namespace {

using test::TempLibrary;
using test::titled;

constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kSha = std::string(64, 'e');

class RemovedBooksListTest : public ::testing::Test {
 protected:
  // A change-log row of a book removed on another device.
  void log_book(const std::string& uuid, const std::string& fields) {
    auto done = lib_.conn().execute("INSERT INTO sync_items (kind, key, fields, dirty) VALUES ('book', ?1, ?2, '[]')",
                                    uuid, fields);
    ASSERT_TRUE(done.ok()) << done.error().display();
  }
  // Builds an entry that qualifies for the list: deleted, titled, and with one file that has both
  // its f: description and its u: mark. The title and authors are raw JSON, so a caller can pass a
  // wrong type such as 7. Text in extra goes in before the closing brace and must start with a
  // comma.
  static std::string elsewhere_fields(std::int64_t deleted_stamp, const std::string& extra = "",
                                      const std::string& title = R"("Far")",
                                      const std::string& authors = R"(["Ann"])") {
    return R"({"authors":[)" + authors + R"(,1],"deleted":[true,)" + std::to_string(deleted_stamp) + R"(],"f:)" + kSha +
           R"(":[{"format":"epub"},1],"title":[)" + title + R"(,1],"u:)" + kSha + R"(":[true,1])" + extra + "}";
  }
  std::vector<std::string> listed_uuids(std::int64_t now = kNow) {
    auto listed = list_removed_books(lib_.library(), now);
    EXPECT_TRUE(listed.ok()) << listed.error().display();
    std::vector<std::string> uuids;
    // A failed call gives an empty list, but the EXPECT above has already failed the test, so a
    // test that expects no books cannot pass on an error.
    if (listed.ok())
      for (const RemovedBook& book : *listed) uuids.push_back(book.uuid);
    return uuids;
  }

  TempLibrary lib_;
};

TEST_F(RemovedBooksListTest, BooksRemovedElsewhereAreListedForThirtyDays) {
  log_book("at-limit", elsewhere_fields(kNow - kRestoreWindowMs));
  log_book("too-old", elsewhere_fields(kNow - kRestoreWindowMs - 1));
  log_book("future", elsewhere_fields(kNow + 5));
  auto listed = list_removed_books(lib_.library(), kNow);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  // The newest removal comes first, and one stamped ahead of now is kept. The extra 5 ms vanish in
  // the integer division: 1700000000005 / 1000 is 1700000000.
  EXPECT_EQ((*listed)[0], (RemovedBook{"future", "Far", {"Ann"}, (kNow + 5) / 1000}));
  EXPECT_EQ((*listed)[1].uuid, "at-limit");
  EXPECT_EQ((*listed)[1].removed_at, (kNow - kRestoreWindowMs) / 1000);
}

TEST_F(RemovedBooksListTest, LogEntriesNeedAnUploadedFileATitleAndNoMerge) {
  // The u: value is the number 1, and only a JSON true counts as uploaded.
  const std::string upload_false = R"({"deleted":[true,)" + std::to_string(kNow) + R"(],"f:)" + kSha +
                                   R"(":[{},1],"title":["T",1],"u:)" + kSha + R"(":[1,1]})";
  log_book("not-uploaded", upload_false);
  log_book("no-files", R"({"deleted":[true,)" + std::to_string(kNow) + R"(],"title":["T",1]})");
  log_book("number-title", elsewhere_fields(kNow, "", "7"));
  log_book("merged", elsewhere_fields(kNow, R"(,"into":["other",1])"));
  log_book("deleted-false", R"({"deleted":[false,1],"title":["T",1]})");
  log_book("deleted-one", R"({"deleted":[1,1],"title":["T",1]})");
  // Authors that are not all texts do not keep the book off the list. The whole field is dropped,
  // so "x" is not kept either.
  log_book("odd-authors", elsewhere_fields(kNow, "", R"("T")", R"([1,"x"])"));
  EXPECT_EQ(listed_uuids(), (std::vector<std::string>{"odd-authors"}));
  auto listed = list_removed_books(lib_.library(), kNow);
  EXPECT_EQ((*listed)[0].authors, std::vector<std::string>{});
}

TEST_F(RemovedBooksListTest, LocalSnapshotsComeFirstAndKeepTheirUuids) {
  std::int64_t id = test::insert_book(lib_.library(), {.uuid = "local", .metadata = titled("Far", {"Ann"})});
  ASSERT_TRUE(*remove_book(lib_.conn(), id));
  // Sets the snapshot to the same second as the log rows below. With equal times and titles, the
  // order depends on the source alone.
  ASSERT_TRUE(lib_.conn().execute("UPDATE removed_books SET removed_at = ?1", kNow / 1000).ok());
  log_book("local", elsewhere_fields(kNow));   // the same uuid: listed once, from the snapshot
  log_book("remote", elsewhere_fields(kNow));  // equal time and title: after the snapshot
  EXPECT_EQ(listed_uuids(), (std::vector<std::string>{"local", "remote"}));

  // A snapshot whose book was merged into another is not offered.
  ASSERT_TRUE(
      lib_.conn().execute("UPDATE sync_items SET fields = ?1 WHERE key = 'local'", R"({"into":["remote",1]})").ok());
  // The snapshot row is still in removed_books; the into field of its log entry is what hides it.
  EXPECT_EQ(listed_uuids(), (std::vector<std::string>{"remote"}));
}

TEST_F(RemovedBooksListTest, SnapshotFilesMayBeOnlyInTheAccount) {
  std::int64_t id = test::insert_book(lib_.library(), {.uuid = "gone", .metadata = titled("T")});
  test::insert_file(lib_.library(), id, {.path = "books/ee/missing.epub", .sha256 = kSha});
  ASSERT_TRUE(*remove_book(lib_.conn(), id));
  EXPECT_EQ(listed_uuids(), std::vector<std::string>{});
  // This entry has no deleted field and no title, so it could not be listed by itself. It only
  // shows that the account holds the file, matched to the snapshot by SHA-256.
  log_book("gone", R"({"u:)" + kSha + R"(":[true,1]})");
  EXPECT_EQ(listed_uuids(), (std::vector<std::string>{"gone"}));
}

TEST_F(RemovedBooksListTest, BrokenRowsFailTheList) {
  std::int64_t id = test::insert_book(lib_.library(), {.uuid = "u", .metadata = titled("T")});
  ASSERT_TRUE(*remove_book(lib_.conn(), id));
  // Takes a required field out of the stored snapshot. A snapshot that cannot be read fails the
  // whole list instead of being skipped.
  ASSERT_TRUE(lib_.conn().execute_batch("UPDATE removed_books SET book = json_remove(book, '$.starred')").ok());
  auto listed = list_removed_books(lib_.library(), kNow);
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(listed.error().display().starts_with("json error: missing field `starred`")) << listed.error().display();
}

}  // namespace
}  // namespace kesta::sync
