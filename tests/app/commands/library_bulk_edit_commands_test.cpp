/*
 * Runs the edit_books command against a real library and checks what it leaves behind. Books, tags
 * and collections are put in directly, the command is called by name with a JSON edit, and the
 * outcome is read back through get_book or plain SQL. The cases cover a combined edit, the undoing
 * of a failed one, the order of lookups and the decoding of the edit. A look at sync_woken() takes
 * the pending wake-up, so its place between calls matters.
 */
#include "tests/app/commands/library_commands_fixture.h"

namespace kesta::app::test {
namespace {

using kesta::test::titled;

class BulkEditTest : public LibraryCommandsTest {
 protected:
  // Hands the tags over exactly as given, so a test can start from blanks, empty strings and names
  // that differ only in case.
  std::int64_t tagged(std::string title, std::vector<std::string> tags) {
    return with_library([&](Library& library) {
      Metadata metadata = titled(std::move(title));
      metadata.tags = std::move(tags);
      return kesta::test::insert_book(library, {.metadata = metadata});
    });
  }
  Json tags_of(std::int64_t id) { return call("get_book", {{"id", id}}).json()["metadata"]["tags"]; }
  // Joins three columns so one string comparison covers them all. In SQL a NULL part makes the
  // whole result NULL, so the columns must be set for this to work.
  std::string row_of(std::int64_t id) {
    return text_of("SELECT metadata || starred || status FROM books WHERE id = " + std::to_string(id));
  }
};

TEST_F(BulkEditTest, TagsStarStatusAndCollectionsChangeTogether) {
  std::int64_t a = tagged("A", {"Fantasy", "Classics"});
  // Gives the edit a padded tag, an empty one, and two spellings that differ only in a letter
  // beyond ASCII.
  std::int64_t b = tagged("B", {" fantasy ", "", "Ärger", "ärger"});
  std::int64_t join = with_library([](Library& library) { return kesta::test::insert_collection(library, "Join"); });
  std::int64_t leave = with_library([](Library& library) { return kesta::test::insert_collection(library, "Leave"); });
  with_library([&](Library& library) {
    // Without this row, the later count of 0 for `leave` would hold even if nothing had been
    // removed.
    kesta::test::add_to_collection(library, leave, a);
    return 0;
  });

  // "fantasy" is both removed and added, and "ignored" is a key the command must accept without
  // complaint.
  Json edit = {{"starred", true},
               {"status", "reading"},
               {"add_tags", {"fantasy", " Space "}},
               {"remove_tags", {" FANTASY", "ÄRGER"}},
               {"add_to_collection", join},
               {"remove_from_collection", leave},
               {"ignored", 1}};
  Answer answer = call("edit_books", {{"ids", {a, b}}, {"edit", edit}});
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(sync_woken());
  // A tag removed and added again moves to the end as written in add_tags.
  EXPECT_EQ(tags_of(a), Json({"Classics", "fantasy", "Space"}));
  // The removals take " fantasy " and both spellings of "Ärger", the empty tag goes too, and then
  // the two added tags follow, trimmed.
  EXPECT_EQ(tags_of(b), Json({"fantasy", "Space"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE starred = 1 AND status = 'reading'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books WHERE collection_id = " + std::to_string(join)), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books WHERE collection_id = " + std::to_string(leave)), 0);

  // Tags only added: old ones keep their place, equal names (ignoring case) are dropped.
  std::int64_t c = tagged("C", {"Fantasy", "Classics"});
  // Listed twice, it ends as when listed once.
  ASSERT_TRUE(call("edit_books", {{"ids", {c, c}}, {"edit", {{"add_tags", {"fantasy", " Space "}}}}}).ok);
  // Here the stored "Fantasy" wins over the added "fantasy", the reverse of the case above, where
  // the removal had cleared the old spelling first.
  EXPECT_EQ(tags_of(c), Json({"Fantasy", "Classics", "Space"}));
}

// The missing id stands between existing books, so the test covers both those listed before it and
// the one after it.
TEST_F(BulkEditTest, MissingThirdBookLeavesEveryBookAsItWas) {
  std::int64_t a = tagged("A", {"x"});
  std::int64_t b = tagged("B", {"y"});
  std::int64_t later = tagged("C", {"z"});
  std::int64_t collection =
      with_library([](Library& library) { return kesta::test::insert_collection(library, "Set"); });
  // Taken before the call, as the rows must match these strings exactly afterwards.
  std::string before_a = row_of(a), before_b = row_of(b), before_later = row_of(later);

  Json edit = {{"starred", true}, {"add_tags", {"new"}}, {"add_to_collection", collection}};
  Answer answer = call("edit_books", {{"ids", {a, b, 99, later}}, {"edit", edit}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "not found: book 99");
  EXPECT_EQ(row_of(a), before_a);
  EXPECT_EQ(row_of(b), before_b);
  EXPECT_EQ(row_of(later), before_later);
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books"), 0);
  // Rows changed before the rollback still moved the counter.
  EXPECT_TRUE(sync_woken());
}

TEST_F(BulkEditTest, CollectionsAreLookedUpFirstAddBeforeRemove) {
  // Neither collection 5 nor 6 exists, and nor does book 99, so the error returned shows which
  // lookup comes first: the collection to add to, then the one to remove from, then the books.
  std::int64_t a = book("A");
  Answer answer =
      call("edit_books", {{"ids", {a, 99}}, {"edit", {{"add_to_collection", 5}, {"remove_from_collection", 6}}}});
  EXPECT_EQ(answer.text, "not found: collection 5");
  // An empty list of books doesn't skip the collection lookup.
  EXPECT_EQ(call("edit_books", {{"ids", Json::array()}, {"edit", {{"remove_from_collection", 6}}}}).text,
            "not found: collection 6");
  EXPECT_FALSE(sync_woken());

  // With no books and no keys the call succeeds but changes nothing, so there is no wake-up.
  EXPECT_EQ(call("edit_books", {{"ids", Json::array()}, {"edit", Json::object()}}).text, "null");
  EXPECT_FALSE(sync_woken());
  // No keys at all: every book is looked up and still counts as changed.
  EXPECT_EQ(call("edit_books", {{"ids", {a}}, {"edit", Json::object()}}).text, "null");
  EXPECT_TRUE(sync_woken());

  std::int64_t both = with_library([](Library& library) { return kesta::test::insert_collection(library, "Both"); });
  ASSERT_TRUE(
      call("edit_books", {{"ids", {a}}, {"edit", {{"add_to_collection", both}, {"remove_from_collection", both}}}}).ok);
  // The book is added to the collection and then taken out, so it ends outside. The opposite order
  // would leave one row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books"), 0);
}

TEST_F(BulkEditTest, EditIsDecodedStrictly) {
  std::int64_t a = book("A");
  // Pairs an edit with a fragment of the error it must cause. The fragment is searched for inside
  // the longer sentence, whose start is checked separately.
  const std::pair<Json, std::string> refusals[] = {
      {{{"status", "wtr"}}, "unknown variant `wtr`, expected one of `none`, `want_to_read`, `reading`, `finished`"},
      {{{"add_tags", nullptr}}, "invalid type: null, expected a sequence"},
      {{{"remove_tags", {1}}}, "invalid type: integer `1`, expected a string"},
      {{{"starred", "yes"}}, "expected a boolean"},
      {{{"add_to_collection", 1.5}}, "invalid type: floating point `1.5`"},
      {Json(3), "expected struct BulkEdit"},
  };
  for (const auto& [edit, reason] : refusals) {
    Answer answer = call("edit_books", {{"ids", {a}}, {"edit", edit}});
    EXPECT_FALSE(answer.ok) << edit;
    EXPECT_TRUE(answer.text.starts_with("invalid args `edit` for command `edit_books`")) << answer;
    EXPECT_NE(answer.text.find(reason), std::string::npos) << answer;
  }
  EXPECT_FALSE(call("edit_books", {{"edit", Json::object()}}).ok);
  // Covers all the refusals above at once, since a wake-up from any of them would still be pending
  // here.
  EXPECT_FALSE(sync_woken());
  // The array form: later values left out.
  EXPECT_EQ(call("edit_books", {{"ids", {a}}, {"edit", Json::parse(R"([true,"finished"])")}}).text, "null");
  // The array's values are taken by position, true for starred and "finished" for status, and
  // starred is stored as 1.
  EXPECT_EQ(text_of("SELECT starred || status FROM books"), "1finished");
}

}  // namespace
}  // namespace kesta::app::test
