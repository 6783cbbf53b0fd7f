/*
 * Drives the commands that set a book's rating, status and star through the dispatcher and
 * compares three things after a call: the answer text, the column stored in books, and whether
 * sync was woken. Reading sync_woken() also clears it, so each check speaks only of the calls made
 * since the previous one. The last test poisons the library first and expects the same refusal
 * from a list of library commands.
 */
#include "app/commands/library_job.h"
#include "tests/app/commands/library_commands_fixture.h"

namespace kesta::app::test {
namespace {

using MarksTest = LibraryCommandsTest;

TEST_F(MarksTest, RatingsAreCheckedBeforeTheBookIsLookedUp) {
  std::int64_t id = book("Dune");
  struct Case {
    Json rating;  // a discarded value leaves the key out
    bool ok;
    std::string answer;
    std::string stored;
  };
  // The rows run in order on one book, so a refused row expects what the row before it stored: 0
  // and 6 both leave the 5. The 3 is there so that the following row, with no rating key, has a
  // value to clear. NULL reads back as empty text.
  const Case cases[] = {
      {1, true, "null", "1"},
      {5, true, "null", "5"},
      {0, false, "Rating must be between 1 and 5", "5"},
      {6, false, "Rating must be between 1 and 5", "5"},
      {nullptr, true, "null", ""},
      {3, true, "null", "3"},
      {Json(Json::value_t::discarded), true, "null", ""},
  };
  for (const Case& c : cases) {
    Json args = {{"id", id}};
    // A missing key and an explicit null take different ways into the command but must both clear
    // the rating.
    if (!c.rating.is_discarded()) args["rating"] = c.rating;
    Answer answer = call("set_rating", args);
    EXPECT_EQ(answer.ok, c.ok) << c.rating;
    EXPECT_EQ(answer.text, c.answer) << c.rating;
    EXPECT_EQ(text_of("SELECT CAST(rating AS TEXT) FROM books"), c.stored) << c.rating;
    EXPECT_EQ(sync_woken(), c.ok) << c.rating;
  }
  EXPECT_EQ(call("get_book", {{"id", id}}).json()["rating"], nullptr);

  // Out of range for the range check itself, even for a book that does not exist.
  EXPECT_EQ(call("set_rating", {{"id", 42}, {"rating", 6}}).text, "Rating must be between 1 and 5");
  // These values fail while the arguments are read, so the answer names the argument. The 6 above
  // could be read as a rating and got the range sentence instead.
  for (Json bad : {Json(256), Json(-1), Json(2.5), Json("3")}) {
    Answer answer = call("set_rating", {{"id", id}, {"rating", bad}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("invalid args `rating` for command `set_rating`")) << answer;
  }
  EXPECT_FALSE(sync_woken());
}

TEST_F(MarksTest, StatusTextIsParsedLenientlyBeforeAnyJob) {
  std::int64_t id = book("Dune");
  // Several spellings lead to one stored name, and "read" is stored as "finished" while "reading"
  // stays as it is. The last row leaves "none", which the check after the refused texts relies on.
  const std::pair<std::string, std::string> accepted[] = {{"wtr", "want_to_read"},
                                                          {"want-to-read", "want_to_read"},
                                                          {"read", "finished"},
                                                          {"reading", "reading"},
                                                          {"none", "none"}};
  for (const auto& [sent, stored] : accepted) {
    EXPECT_EQ(call("set_status", {{"id", id}, {"status", sent}}).text, "null") << sent;
    EXPECT_EQ(text_of("SELECT status FROM books"), stored);
    EXPECT_TRUE(sync_woken());
  }
  // Leniency covers alternative names, not capitals or surrounding spaces. Book 42 does not exist,
  // yet gets "invalid status" and not "not found", because the text is parsed before the book is
  // looked up.
  for (std::string refused : {"Reading", " reading", ""}) {
    EXPECT_EQ(call("set_status", {{"id", id}, {"status", refused}}).text, "invalid status") << refused;
    EXPECT_EQ(call("set_status", {{"id", 42}, {"status", refused}}).text, "invalid status") << refused;
  }
  EXPECT_EQ(text_of("SELECT status FROM books"), "none");
  EXPECT_FALSE(sync_woken());
}

TEST_F(MarksTest, SameValueStillWakesSyncAndMissingBooksDoNot) {
  std::int64_t id = book("Dune");
  EXPECT_EQ(call("set_starred", {{"id", id}, {"starred", true}}).text, "null");
  EXPECT_TRUE(sync_woken());
  // Writes 1 over 1: the row keeps its value, but sync must still be woken.
  EXPECT_EQ(call("set_starred", {{"id", id}, {"starred", true}}).text, "null");
  EXPECT_EQ(text_of("SELECT CAST(starred AS TEXT) FROM books"), "1");
  EXPECT_TRUE(sync_woken());

  // The arguments are valid and only the book is missing. The last row has no rating, which is a
  // request to clear it, so it too gets as far as the lookup.
  const std::pair<std::string, Json> writes[] = {
      {"set_starred", {{"id", 42}, {"starred", false}}},
      {"set_status", {{"id", 42}, {"status", "reading"}}},
      {"set_rating", {{"id", 42}, {"rating", 3}}},
      {"set_rating", {{"id", 42}}},
  };
  for (const auto& [name, args] : writes) {
    Answer answer = call(name, args);
    EXPECT_EQ(answer.text, "not found: book 42") << name;
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(sync_woken()) << name;
  }
  // Unlike rating, starred has no meaning when left out: the call fails and the message names the
  // field.
  Answer missing = call("set_starred", {{"id", id}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("starred"), std::string::npos) << missing;
}

TEST_F(MarksTest, PoisonedLockAnswersItsSentenceForEveryLibraryCommand) {
  std::int64_t id = book("Dune");
  // Whoever holds the lock outside a library job (a sync step) and lets an exception
  // pass poisons the library.
  EXPECT_THROW(with_library([](Library& library) {
                 (void)library.conn.execute("UPDATE books SET starred = 1");
                 throw std::runtime_error("the \"disk\" went away");
               }),
               std::runtime_error);
  EXPECT_TRUE(library_->is_poisoned());

  // The arguments are well formed for each command, so the expected sentence comes from the lock
  // and not from argument checking.
  const std::pair<std::string, Json> calls[] = {
      {"list_books", Json::object()},
      {"get_book", {{"id", id}}},
      {"facets", Json::object()},
      {"set_starred", {{"id", id}, {"starred", true}}},
      {"set_rating", {{"id", id}, {"rating", 2}}},
      {"edit_books", {{"ids", {id}}, {"edit", Json::object()}}},
      {"list_collections", Json::object()},
      {"series_marks", Json::object()},
      {"mark_series", {{"name", "S"}}},
      {"remove_books", {{"ids", {id}}}},
      {"removed_books", Json::object()},
      {"restore_books", {{"uuids", Json::array()}}},
      {"update_metadata", {{"id", id}, {"patch", Json::object()}}},
      {"set_series", {{"id", id}}},
      {"set_cover", {{"bookId", id}, {"cover", {"s", "png", 1, 1, "QUJD"}}}},
      {"update_book_details",
       {{"id", id},
        {"details",
         {{"metadata",
           {{"title", "T"}, {"authors", Json::array()}, {"identifiers", Json::array()}, {"tags", Json::array()}}},
          {"starred", false},
          {"status", "none"}}}}},
  };
  for (const auto& [name, args] : calls) {
    Answer answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    // The sentence is fixed: the text of the exception that caused the poisoning does not appear
    // in it.
    EXPECT_EQ(answer.text, "poisoned lock: another task failed inside") << name;
  }
}

}  // namespace
}  // namespace kesta::app::test
