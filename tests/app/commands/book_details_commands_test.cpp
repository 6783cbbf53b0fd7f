/*
 * Runs the commands that edit a book's details, series and cover, and the one that opens links,
 * through the fixture's call(), then compares the answer with the stored row, the files on disk or
 * the arguments given to a fake opener. Most tests walk a table of cases over a single book, so a
 * case starts from the row that the cases before it left, and their order matters. sync_woken() is
 * read after accepted writes and after groups of refusals. The tests count on a read clearing it,
 * since it must be false after refusals that follow a write.
 */
#include <filesystem>
#include <thread>

#include "core/crypto/base64.h"
#include "core/crypto/sha256.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "tests/app/scoped_env.h"
#include "tests/support/eventually.h"
#include "tests/support/test_images.h"

namespace kesta::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The complete metadata object as the page sends it.
Json full_metadata(std::string title = "Dune") {
  // A brace list becomes an object only if each element is a pair that starts with a string. So
  // {"Frank Herbert"} inside the pair stays an array of one author, while the outer list becomes
  // the record.
  return {{"title", title},     {"authors", {"Frank Herbert"}}, {"language", "en"},  {"publisher", nullptr},
          {"description", "x"}, {"identifiers", Json::array()}, {"series", nullptr}, {"series_index", nullptr},
          {"tags", {"sf"}},     {"published", "1965"}};
}

// A copy of an object with one key set, or removed when the value is discarded.
Json with_key(Json base, const std::string& key, Json value) {
  // A discarded value stands for "key absent", which differs from null: null is stored under the
  // key and reaches the command. The object is taken by value, so calls can be nested and the
  // caller's copy stays as it was.
  if (value.is_discarded()) {
    base.erase(key);
  } else {
    base[key] = std::move(value);
  }
  return base;
}

// The default rating is sent as an explicit null and not left out. Tests that need the key absent
// build their own object.
Json details_of(Json metadata, Json rating = nullptr) {
  return {{"metadata", std::move(metadata)}, {"starred", true}, {"status", "reading"}, {"rating", std::move(rating)}};
}

// An xdg-open first on PATH that writes each argument it is started with as a line of
// `record`, for as long as the object lives.
class RecordingOpener {
 public:
  // The script has to exist and be executable before PATH names its folder. The system folders
  // stay behind it on PATH, so other programs are still found.
  RecordingOpener() {
    // The record's path stands between single quotes in the script, so it must not contain one
    // itself. Lines are appended with >>, so several starts add to one record, and an extra
    // argument would show as an extra line.
    kesta::test::write_file(bin_ / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                   record_.string() + "'; done\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    env_.set("PATH", bin_.path().string() + ":/usr/bin:/bin");
  }
  // What has been recorded once it holds at least `size` bytes, or after the bound.
  std::string seen(std::size_t size) const {
    // A record that does not exist yet counts as empty text, so the wait covers the time before
    // the first start. When the bound passes, the caller gets what there is and its own comparison
    // fails.
    return kesta::test::eventually(
        [&] { return fs::exists(record_) ? kesta::test::read_file(record_) : std::string(); },
        [&](const std::string& text) { return text.size() >= size; });
  }

 private:
  // The order of these members matters: record_ is built from bin_, and env_ comes last so that it
  // is destroyed before the folder its PATH points into.
  kesta::test::TempFolder bin_;
  fs::path record_ = bin_ / "opened.txt";
  kesta::test::ScopedEnv env_;
};

class BookDetailsTest : public LibraryCommandsTest {
 protected:
  // The invalid-arguments sentence for a key, or "" when the call was not refused so.
  std::string refusal(const std::string& command, const Json& args, const std::string& key) {
    // A text without the expected prefix comes back whole in parentheses, so that comparing it
    // with a bare message fails and prints what was answered. This also catches a refusal that
    // names a different key or command.
    Answer answer = call(command, args);
    std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
    if (answer.ok || !answer.text.starts_with(prefix)) return "(" + answer.text + ")";
    return answer.text.substr(prefix.size());
  }
  // The query has no WHERE clause, so it fits only a library holding one book, as the tests here
  // set up.
  Json stored_metadata() { return Json::parse(text_of("SELECT metadata FROM books")); }
};

// The object form walks its entries in sorted key order and stops at the first bad value. Absent
// keys are reported only afterwards, in member order. So with both fields bad "authors" is named,
// and with both absent "title" is, as the paired cases show.
TEST_F(BookDetailsTest, MetadataIsDecodedByKeyOrderOrByPosition) {
  std::int64_t id = book("Dune");
  Json four = {{"title", "T"}, {"authors", Json::array()}, {"identifiers", Json::array()}, {"tags", Json::array()}};
  auto with = with_key;
  const Json gone(Json::value_t::discarded);
  struct Case {
    const char* shows;
    Json metadata;
    std::string error;  // the reader's message; empty: accepted
  };
  // The positions follow the order in full_metadata: title, authors, language, publisher,
  // description, identifiers, series, series_index, tags, published.
  Json ten_array = {"T", {"A"}, "en", nullptr, nullptr, Json::array(), "S", 2, {"t"}, "1965"};
  Json nine_array = ten_array;
  // This drops "published", which the object form may leave out. The array form has no such
  // freedom: each of the ten positions must be present, even if only as null.
  nine_array.erase(nine_array.end() - 1);
  Json eleven_array = ten_array;
  eleven_array.push_back(nullptr);
  const Case cases[] = {
      {"the four required keys alone", four, ""},
      {"no tags", with(four, "tags", gone), "missing field `tags`"},
      {"neither title nor authors: title reported first", with(with(four, "title", gone), "authors", gone),
       "missing field `title`"},
      {"bad title and bad authors: authors comes first in key order", with(with(four, "title", 5), "authors", "A"),
       "invalid type: string \"A\", expected a sequence"},
      {"null title", with(four, "title", nullptr), "invalid type: null, expected a string"},
      {"null inside authors", with(four, "authors", {nullptr}), "invalid type: null, expected a string"},
      {"series_index as text", with(four, "series_index", "3"), "invalid type: string \"3\", expected f64"},
      {"a capital Title is an unknown key", with(with(four, "title", gone), "Title", "T"), "missing field `title`"},
      {"not a record", "T", "invalid type: string \"T\", expected struct Metadata"},
      {"ten values in member order", ten_array, ""},
      {"nine values", nine_array, "invalid length 9, expected struct Metadata with 10 elements"},
      {"eleven values", eleven_array, "invalid length 11, expected fewer elements in array"},
      {"empty array", Json::array(), "invalid length 0, expected struct Metadata with 10 elements"},
  };
  // One book serves all cases, so the row afterwards holds what the last accepted case wrote.
  for (const Case& c : cases) {
    Json args = {{"id", id}, {"details", details_of(c.metadata)}};
    if (c.error.empty()) {
      EXPECT_TRUE(call("update_book_details", args).ok) << c.shows;
    } else {
      EXPECT_EQ(refusal("update_book_details", args, "details"), c.error) << c.shows;
    }
  }
  // The last accepted case is the ten values, and the refusals after it must not have changed the
  // row. Its index was sent as the integer 2, which Json compares as equal to 2.0.
  EXPECT_EQ(stored_metadata()["series_index"], 2.0);

  // Empty and padded texts arrive as sent and are cleaned by the store.
  Json padded = with(with(four, "language", ""), "title", "  Dune  ");
  Answer answer = call("update_book_details", {{"id", id}, {"details", details_of(padded)}});
  EXPECT_EQ(answer.json()["metadata"]["title"], "Dune");
  EXPECT_EQ(answer.json()["metadata"]["language"], nullptr);
}

// A call passes three stages: the arguments are decoded, the decoded values are checked, and then
// the book is looked up. Refusals from the first stage carry the invalid-arguments prefix that
// refusal() strips, while the later ones are plain sentences compared with the whole answer.
TEST_F(BookDetailsTest, DetailsAreDecodedThenCheckedBeforeTheBookIsLookedUp) {
  std::int64_t id = book("Dune");
  auto details = [](Json starred, Json status, Json rating) {
    Json d = {{"metadata", full_metadata()}};
    // Only the first pair spells out its type, and the other two brace lists take theirs from it.
    // Discarded values are skipped, so their keys are absent from the result.
    for (auto [key, value] : {std::pair<const char*, Json>{"starred", starred}, {"status", status}, {"rating", rating}})
      if (!value.is_discarded()) d[key] = value;
    return d;
  };
  const Json gone(Json::value_t::discarded);
  struct Case {
    const char* shows;
    Json details;
    std::string answer;  // the reader's message for a refusal, or the command's sentence
  };
  // Decoding settles type and width only: 256 does not fit in eight bits, and 4.0 is refused for
  // being a floating point number although it is whole. A rating of 9 passes here and fails the
  // later range check. A status is a text, or an object with one key whose value is null. In the
  // array form the rating's position is required, although its key may be left out of an object.
  const Case refused[] = {
      {"rating 256", details(true, "none", 256), "invalid value: integer `256`, expected u8"},
      {"rating -1", details(true, "none", -1), "invalid value: integer `-1`, expected u8"},
      {"rating 4.0", details(true, "none", 4.0), "invalid type: floating point `4.0`, expected u8"},
      {"rating as text", details(true, "none", "4"), "invalid type: string \"4\", expected u8"},
      {"the page's spelling want-to-read", details(true, "want-to-read", gone),
       "unknown variant `want-to-read`, expected one of `none`, `want_to_read`, `reading`, `finished`"},
      {"status with content true", details(true, {{"finished", true}}, gone),
       "invalid type: boolean `true`, expected unit"},
      {"empty status object", details(true, Json::object(), gone),
       "invalid value: map, expected map with a single key"},
      {"status 3", details(true, 3, gone), "invalid type: integer `3`, expected string or map"},
      {"starred 1", details(1, "none", gone), "invalid type: integer `1`, expected a boolean"},
      {"neither starred nor status", details(gone, gone, gone), "missing field `starred`"},
      {"a bad rating without metadata: entries before missing keys",
       {{"rating", 9.5}},
       "invalid type: floating point `9.5`, expected u8"},
      {"three values",
       {full_metadata(), true, "none"},
       "invalid length 3, expected struct BookDetails with 4 elements"},
  };
  for (const Case& c : refused)
    EXPECT_EQ(refusal("update_book_details", {{"id", id}, {"details", c.details}}, "details"), c.answer) << c.shows;
  EXPECT_FALSE(sync_woken());

  // In this table the last member is the status expected both in the answer and in the row.
  const Case stored[] = {
      {"finished as an object with null", details(false, {{"finished", nullptr}}, 5), "finished"},
      {"an unknown key is ignored",
       [&] {
         Json d = details(true, "reading", 2);
         d["extra"] = {1, 2};
         return d;
       }(),
       "reading"},
      {"the array form", {full_metadata(), true, "want_to_read", 3}, "want_to_read"},
      {"no rating key", details(true, "none", gone), "none"},
  };
  // Each case writes the whole set of marks, so the ratings in the row go 5, 2, 3 and then none.
  for (const Case& c : stored) {
    Answer answer = call("update_book_details", {{"id", id}, {"details", c.details}});
    ASSERT_TRUE(answer.ok) << c.shows << ": " << answer;
    EXPECT_EQ(answer.json()["status"], c.answer) << c.shows;
    EXPECT_EQ(text_of("SELECT status FROM books"), c.answer) << c.shows;
    EXPECT_TRUE(sync_woken()) << c.shows;
  }
  // The case before last stored rating 3 and the last one sent no rating key, so an absent rating
  // clears the stored one and does not keep it. The empty text here is how a NULL column reads.
  EXPECT_EQ(text_of("SELECT CAST(rating AS TEXT) FROM books"), "");
  EXPECT_EQ(call("get_book", {{"id", id}}).json()["rating"], nullptr);

  // The command's own checks: metadata, then rating, then the book.
  const std::pair<Json, std::string> checks[] = {
      {{{"id", 42}, {"details", details_of(full_metadata(" "), 9)}}, "Title cannot be empty"},
      {{{"id", 42}, {"details", details_of(full_metadata(), 9)}}, "Rating must be between 1 and 5"},
      {{{"id", id}, {"details", details_of(full_metadata(), 0)}}, "Rating must be between 1 and 5"},
      {{{"id", 42}, {"details", details_of(full_metadata(), 4)}}, "not found: book 42"},
      {{{"id", id}, {"details", details_of(with_key(full_metadata(), "published", "1965-8"))}},
       "Publication date must look like 1965, 1965-08 or 1965-08-01"},
  };
  // The first call has a blank title, a bad rating and an unknown book, and only the title is
  // reported. The second has the last two faults and reports the rating. That fixes the order of
  // the checks. Rating 0 decodes well but lies outside 1 to 5.
  for (const auto& [args, sentence] : checks) {
    Answer answer = call("update_book_details", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, sentence) << args;
  }
  EXPECT_FALSE(sync_woken());
  // Both arguments are of the wrong type here, and the refusal names the id, so it is decoded
  // before the details.
  EXPECT_EQ(refusal("update_book_details", {{"id", "7"}, {"details", 5}}, "id"),
            "invalid type: string \"7\", expected i64");
}

TEST_F(BookDetailsTest, DetailsReplaceEveryMarkAndAnswerTheBook) {
  std::int64_t id = book("Old");
  // The rating and the cover are written straight into the row, because the command must replace
  // the first and leave the second alone: the details carry no cover.
  auto updated = with_library([&](Library& library) {
    return library.conn.execute("UPDATE books SET rating = 2, cover_path = 'covers/c.png'");
  });
  ASSERT_TRUE(updated.ok()) << updated.error().display();
  Json metadata = full_metadata("  New  ");
  metadata["series"] = " Saga ";
  metadata["series_index"] = 2.5;
  // Tags are trimmed, empty ones dropped and repeats merged ignoring case, with the first spelling
  // kept. So " A " is lost to "a", and two tags remain.
  metadata["tags"] = {"a", " A ", "b", ""};
  Answer answer = call("update_book_details", {{"id", id}, {"details", details_of(metadata, 4)}});
  ASSERT_TRUE(answer.ok) << answer;
  Json book = answer.json();
  EXPECT_EQ(book["metadata"]["title"], "New");
  EXPECT_EQ(book["metadata"]["series"], "Saga");
  EXPECT_EQ(book["metadata"]["tags"], Json({"a", "b"}));
  EXPECT_EQ(book["starred"], true);
  EXPECT_EQ(book["rating"], 4);
  // The row holds the cover path relative to the library folder, while the answer gives it joined
  // to that folder.
  EXPECT_EQ(book["cover_path"], (folder_ / "covers/c.png").string());
  EXPECT_EQ(stored_metadata(), book["metadata"]);
  // In SQL, || with a NULL on either side yields NULL, so this one text also shows that none of
  // the three columns is NULL.
  EXPECT_EQ(text_of("SELECT starred || status || rating FROM books"), "1reading4");
  EXPECT_TRUE(sync_woken());

  // The same values again still write and wake the sync loop.
  EXPECT_TRUE(call("update_book_details", {{"id", id}, {"details", details_of(metadata, 4)}}).ok);
  EXPECT_TRUE(sync_woken());
}

// Decoding errors of the patch come first, then the book is looked up, and only then are the
// patched values checked. This differs from update_book_details, where the values are checked
// before the lookup.
TEST_F(BookDetailsTest, PatchesChangeOnlyTheFieldsTheyName) {
  std::int64_t id = book("Dune", {"Frank Herbert"});
  auto updated = with_library([&](Library& library) {
    // These marks are no part of a patch. They are set to values that stand out and compared again
    // after the last case, to show that no patch touched them.
    return library.conn.execute("UPDATE books SET starred = 1, status = 'finished', rating = 5");
  });
  ASSERT_TRUE(updated.ok()) << updated.error().display();
  // The last three members describe the row after the case. For a refused case they repeat the
  // state of the case before it, so adding or moving a case means updating its neighbours.
  struct Case {
    const char* shows;
    Json patch;
    std::string answer;  // empty: accepted
    Json tags;
    Json series;
    Json index;
  };
  // For a patch, null means the same as absent, so a null title keeps the old one, while an empty
  // series or tags list clears. "add_tags" is applied after "tags": ["A"] plus "a" and "B" gives
  // ["A", "B"]. An index is checked before it is dropped for want of a series, so -1 is refused
  // where 2 is quietly left out. In the array form eight values are enough, and the positions
  // after them may be missing.
  const Case cases[] = {
      {"an empty patch stores the book again", Json::object(), "", Json::array(), nullptr, nullptr},
      {"tags replaced, then add_tags in order ignoring case",
       {{"tags", {"A"}}, {"add_tags", {"a", "B"}}},
       "",
       {"A", "B"},
       nullptr,
       nullptr},
      {"a null title keeps the title", {{"title", nullptr}}, "", {"A", "B"}, nullptr, nullptr},
      {"an index without a series is dropped", {{"series_index", 2}}, "", {"A", "B"}, nullptr, nullptr},
      {"series with index", {{"series", "Saga"}, {"series_index", 2}}, "", {"A", "B"}, "Saga", 2.0},
      {"an empty series clears it and its index", {{"series", ""}}, "", {"A", "B"}, nullptr, nullptr},
      {"an empty tags list clears the tags; add_tags b then B",
       {{"tags", Json::array()}, {"add_tags", {"b", "B"}}},
       "",
       {"b"},
       nullptr,
       nullptr},
      {"blank title", {{"title", "  "}}, "Title cannot be empty", {"b"}, nullptr, nullptr},
      {"negative index without a series",
       {{"series_index", -1}},
       "Series position must be a finite, non-negative number",
       {"b"},
       nullptr,
       nullptr},
      {"a short date",
       {{"published", "1965-8"}},
       "Publication date must look like 1965, 1965-08 or 1965-08-01",
       {"b"},
       nullptr,
       nullptr},
      {"eight values in field order", {"Dune", {"F"}, nullptr, nullptr, nullptr, "S", 1, {"x"}}, "", {"x"}, "S", 1.0},
  };
  for (const Case& c : cases) {
    Answer answer = call("update_metadata", {{"id", id}, {"patch", c.patch}});
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.text, c.answer) << c.shows;
      EXPECT_FALSE(sync_woken()) << c.shows;
    } else {
      ASSERT_TRUE(answer.ok) << c.shows << ": " << answer;
      // The answer must show the metadata as stored, after trimming and merging, and not as it was
      // sent.
      EXPECT_EQ(answer.json()["metadata"], stored_metadata()) << c.shows;
      EXPECT_EQ(answer.json()["rating"], 5) << c.shows;
      EXPECT_TRUE(sync_woken()) << c.shows;
    }
    // The row is read after refused cases as well, which shows that a refusal leaves no part of
    // the patch behind.
    Json stored = stored_metadata();
    EXPECT_EQ(stored["title"], "Dune") << c.shows;
    EXPECT_EQ(stored["tags"], c.tags) << c.shows;
    EXPECT_EQ(stored["series"], c.series) << c.shows;
    EXPECT_EQ(stored["series_index"], c.index) << c.shows;
  }
  EXPECT_EQ(text_of("SELECT starred || status || rating FROM books"), "1finished5");

  // Null is accepted for a title but not for "add_tags", which must be a list when its key is
  // present. Seven values are one short of the eight that the array form needs.
  const std::pair<Json, std::string> refused[] = {
      {{{"add_tags", nullptr}}, "invalid type: null, expected a sequence"},
      {{{"authors", "A"}}, "invalid type: string \"A\", expected a sequence"},
      {Json::array({"T", {"A"}, nullptr, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 7, expected struct MetadataPatch with 11 elements"},
      {5, "invalid type: integer `5`, expected struct MetadataPatch"},
  };
  for (const auto& [patch, message] : refused)
    EXPECT_EQ(refusal("update_metadata", {{"id", id}, {"patch", patch}}, "patch"), message) << patch;
  // The book is looked up before the patch is checked.
  EXPECT_EQ(call("update_metadata", {{"id", 42}, {"patch", {{"title", ""}}}}).text, "not found: book 42");
  EXPECT_FALSE(sync_woken());
}

// Each call replaces series and position together, so a position left out clears the stored one.
// Without a series no position is kept, but a negative one is refused even then.
TEST_F(BookDetailsTest, SeriesIsSetTrimmedOrCleared) {
  std::int64_t id = book("Dune");
  const Json gone(Json::value_t::discarded);
  struct Case {
    const char* shows;
    Json series;
    Json position;
    std::string answer;  // empty: accepted
    Json stored_series;
    Json stored_index;
  };
  // Position 0 must be stored as a number and not be taken for "no position". The cases without a
  // series follow those that stored one, so their nulls show that the old values were cleared.
  const Case cases[] = {
      {"trimmed with a position", " The Expanse ", 2, "", "The Expanse", 2.0},
      {"a series alone drops the index", "Saga", gone, "", "Saga", nullptr},
      {"a fractional position", "Saga", 2.5, "", "Saga", 2.5},
      {"position 0", "Saga", 0, "", "Saga", 0.0},
      {"absent series", gone, 3, "", nullptr, nullptr},
      {"null series", nullptr, nullptr, "", nullptr, nullptr},
      {"blank series", "  ", 1, "", nullptr, nullptr},
      {"a negative position, even without a series", "", -1, "Series position must be a finite, non-negative number",
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Json args = {{"id", id}};
    // A discarded value leaves the key out and nullptr sends it as null. The table holds both, and
    // they must have the same result.
    if (!c.series.is_discarded()) args["series"] = c.series;
    if (!c.position.is_discarded()) args["position"] = c.position;
    Answer answer = call("set_series", args);
    if (c.answer.empty()) {
      ASSERT_TRUE(answer.ok) << c.shows << ": " << answer;
      EXPECT_EQ(answer.json()["metadata"]["series"], c.stored_series) << c.shows;
      EXPECT_TRUE(sync_woken()) << c.shows;
    } else {
      EXPECT_EQ(answer.text, c.answer) << c.shows;
      EXPECT_FALSE(sync_woken()) << c.shows;
    }
    // After the refused last case this must still be the null that the blank series before it
    // left.
    EXPECT_EQ(stored_metadata()["series"], c.stored_series) << c.shows;
    EXPECT_EQ(stored_metadata()["series_index"], c.stored_index) << c.shows;
  }
  EXPECT_EQ(call("set_series", {{"id", 42}, {"series", "S"}}).text, "not found: book 42");
  EXPECT_EQ(refusal("set_series", {{"id", id}, {"series", 5}}, "series"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(refusal("set_series", {{"id", id}, {"position", "2"}}, "position"),
            "invalid type: string \"2\", expected f64");

  // A stored title that trims to nothing blocks the series until it is fixed.
  auto updated = with_library([&](Library& library) {
    // Written with SQL because the commands refuse a blank title, so the row could not get into
    // this state through them. The refusal that follows shows that set_series checks the title too
    // and not just the series it was given.
    return library.conn.execute("UPDATE books SET metadata = json_set(metadata, '$.title', ' ')");
  });
  ASSERT_TRUE(updated.ok()) << updated.error().display();
  EXPECT_EQ(call("set_series", {{"id", id}, {"series", "S"}}).text, "Title cannot be empty");
}

// Width and height are required keys, but they are not compared with the picture: covers sent with
// 0 by 0 are stored in the tests below, including one drawn at 60 by 90.
Json cover_of(std::string data, std::string format = "png") {
  return {{"source", "Test"}, {"format", format}, {"width", 0}, {"height", 0}, {"data_base64", data}};
}

// The order is Base64 first, then the book, then the image. Bad Base64 is reported even for book
// 42, which does not exist, while empty data is valid Base64 and so gives "not found" for that
// book and "empty" for a real one.
TEST_F(BookDetailsTest, CoversAreDecodedStrictlyBeforeTheLibraryIsTouched) {
  std::int64_t id = book("Dune");
  // A symbol is reported by its byte value and an offset counted from 0. In "QR==" two symbols
  // carry 12 bits, of which 8 make a byte and the other 4 must be zero. R has the value 17, or
  // 010001, so its low four bits are not zero and the refusal names it as 82 at offset 1. A fifth
  // symbol on its own carries 6 bits, too few for a byte, so it is an error of length and not of
  // padding. Line breaks and the URL alphabet's - and _ are refused too.
  const std::pair<std::string, std::string> bad[] = {
      {"QQ", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJD\nREVG", "Invalid symbol 10, offset 4."},
      {"QUJD\r\nREVG", "Invalid symbol 13, offset 4."},
      {"data:image/png;base64,QUJD", "Invalid symbol 58, offset 4."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},
      {"QUJD__==", "Invalid symbol 95, offset 4."},
      {"QUJDR", "Invalid input length: 5"},
      {" QUJD", "Invalid symbol 32, offset 0."},
  };
  for (const auto& [data, sentence] : bad) {
    // A missing book too: the image is decoded first.
    for (std::int64_t book_id : {id, std::int64_t{42}}) {
      Answer answer = call("set_cover", {{"bookId", book_id}, {"cover", cover_of(data)}});
      EXPECT_EQ(answer.text, "plugin runtime error: cover is not valid base64: " + sentence) << data;
    }
  }
  EXPECT_EQ(call("set_cover", {{"bookId", id}, {"cover", cover_of("")}}).text, "Cover image is empty");
  EXPECT_EQ(call("set_cover", {{"bookId", 42}, {"cover", cover_of("")}}).text, "not found: book 42");
  EXPECT_EQ(text_of("SELECT COALESCE(cover_path, '') FROM books"), "");
  EXPECT_FALSE(sync_woken());

  // The width is required even though its value is not held against the image.
  Json missing = cover_of("QUJD");
  missing.erase("width");
  const std::pair<Json, std::string> refused[] = {
      {missing, "missing field `width`"},
      {[] {
         Json c = cover_of("QUJD");
         c["height"] = -1;
         return c;
       }(),
       "invalid value: integer `-1`, expected u32"},
      {[] {
         Json c = cover_of("QUJD");
         c["width"] = 1.5;
         return c;
       }(),
       "invalid type: floating point `1.5`, expected u32"},
      {"QUJD", "invalid type: string \"QUJD\", expected struct CoverImage"},
  };
  for (const auto& [cover, message] : refused)
    EXPECT_EQ(refusal("set_cover", {{"bookId", id}, {"cover", cover}}, "cover"), message) << cover;
  // This command calls its argument "bookId" where the others here take "id", and the refusal
  // quotes that spelling.
  EXPECT_EQ(refusal("set_cover", {{"bookId", 1.5}, {"cover", cover_of("QUJD")}}, "bookId"),
            "invalid type: floating point `1.5`, expected i64");
  // The array form of the record.
  EXPECT_TRUE(call("set_cover", {{"bookId", id}, {"cover", {"Test", "gif", 1, 1, "R0lGODlh"}}}).ok);
}

TEST_F(BookDetailsTest, CoversAreStoredByContentUnderTheFormatsExtension) {
  std::int64_t id = book("Dune");
  std::string uuid = text_of("SELECT uuid FROM books");
  // The name joins the book's uuid with the first 12 hex digits of the SHA-256 of the decoded
  // image. The same picture therefore gets the same name each time, and a different one does not
  // overwrite it.
  auto stem_of = [&](const std::string& image) { return "covers/" + uuid + "-" + sha256_hex(image).substr(0, 12); };
  // These begin as their kinds do and then turn into plain text. That they are accepted shows that
  // a cover's picture is not decoded before it is stored.
  const std::string png_image = "\x89PNG\r\n\x1a\n not really an image";
  const std::string jpeg = "\xFF\xD8\xFF\xE0 not really one either";
  // The length is given because the text contains zero bytes, at the first of which a plain
  // literal would end. The four groups of four bytes make 16.
  const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
  struct Case {
    std::string format;
    // This is a reference, so the strings must outlive the table. They are locals of the test
    // declared above it.
    const std::string& image;
    std::string extension;
  };
  // The declared format is compared ignoring case and a leading dot, and it decides the extension:
  // "JPEG" and "jpeg" both become "jpg", and ".png" becomes "png".
  const Case formats[] = {
      {"JPEG", jpeg, "jpg"},      {"jpeg", jpeg, "jpg"},  {"png", png_image, "png"},
      {".png", png_image, "png"}, {"webp", webp, "webp"},
  };
  for (const auto& [format, image, extension] : formats) {
    std::string stem = stem_of(image);
    Answer answer = call("set_cover", {{"bookId", id}, {"cover", cover_of(base64_encode(image), format)}});
    ASSERT_TRUE(answer.ok) << format << ": " << answer;
    EXPECT_EQ(answer.json()["cover_path"], (folder_ / (stem + "." + extension)).string()) << format;
    EXPECT_EQ(text_of("SELECT cover_path FROM books"), stem + "." + extension) << format;
    EXPECT_EQ(kesta::test::read_file(folder_ / (stem + "." + extension)), image) << format;
    EXPECT_TRUE(sync_woken()) << format;
  }
  std::string data = base64_encode(png_image);
  std::string stem = stem_of(png_image);

  // The same cover twice: one file, written once, the same answer, the sync loop woken twice.
  fs::path png = folder_ / (stem + ".png");
  // The last case above left the webp as the cover, so the next call turns back to a file already
  // on disk. The pause lets a rewrite show as a later modification time.
  auto written = fs::last_write_time(png);
  std::this_thread::sleep_for(20ms);
  Answer again = call("set_cover", {{"bookId", id}, {"cover", cover_of(data, "png")}});
  EXPECT_EQ(again.json()["cover_path"], png.string());
  EXPECT_EQ(fs::last_write_time(png), written);
  EXPECT_TRUE(sync_woken());
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder_ / "covers")) {
    ++files;
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  // Six accepted calls used three different images. Three files remain, so covers that have been
  // replaced stay in the folder and repeats add none.
  EXPECT_EQ(files, 3u);  // jpg, png and webp, nothing half-written beside them
}

// A cover is kept only as an image of the kind it says it is, no larger than any real
// cover: only the Base64 was checked before, and 75 MB of zeros became a ".png".
TEST_F(BookDetailsTest, CoversThatAreNoImageOfTheirKindAreRefused) {
  std::int64_t id = book("Dune");
  const std::string png = kesta::test::drawn_image("-size 60x90 gradient:red-blue", "png");
  const std::string jpeg = kesta::test::drawn_image("-size 60x90 gradient:red-blue", "jpg");
  // Stops the test if the drawing did not yield these kinds, because the cases below would then be
  // refused for another reason than the one they name.
  ASSERT_TRUE(png.starts_with("\x89PNG") && jpeg.starts_with("\xFF\xD8\xFF"));
  std::string oversized = png;
  // Growing a real PNG keeps its opening bytes valid, so its size alone can get it refused. The
  // limit of 20 MB counts 1024 * 1024 bytes to the megabyte, and this is one byte more.
  oversized.resize(20 * 1024 * 1024 + 1, '\0');
  struct Case {
    const char* shows;
    std::string image;
    std::string format;
    std::string sentence;
  };
  // The PNG and the JPEG used here are accepted under their own formats further down, so it is the
  // declared format that gets them refused. An unknown or empty format is an error and is not
  // guessed from the bytes.
  const Case refused[] = {
      {"1 MB of zero bytes", std::string(1024 * 1024, '\0'), "png", "Cover image is not in PNG format"},
      {"a PNG declared as a JPEG", png, "jpeg", "Cover image is not in JPEG format"},
      {"a JPEG declared as a GIF", jpeg, "gif", "Cover image is not in GIF format"},
      // A drawing is refused for what keeps its text from being read, and says so.
      {"text declared as an SVG", "not a drawing", "svg", "Cover drawing's text cannot be read"},
      {"a drawing in UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><svg/>", "svg",
       "Cover drawing's text cannot be read"},
      {"another document declared as an SVG", "<html><svg/></html>", "svg",
       "Cover drawing does not begin with an svg element"},
      {"a kind no cover has", png, "tiff", "Cover image must be JPEG, PNG, GIF, WebP or SVG"},
      {"no kind at all", png, "", "Cover image must be JPEG, PNG, GIF, WebP or SVG"},
      {"one byte over 20 MB", oversized, "png", "Cover image must be at most 20 MB"},
  };
  for (const Case& c : refused) {
    Answer answer = call("set_cover", {{"bookId", id}, {"cover", cover_of(base64_encode(c.image), c.format)}});
    EXPECT_FALSE(answer.ok) << c.shows;
    EXPECT_EQ(answer.text, c.sentence) << c.shows;
  }
  EXPECT_EQ(text_of("SELECT COALESCE(cover_path, '') FROM books"), "");
  // The folder may be absent or present but empty. What matters is that no refused cover left a
  // file in it.
  EXPECT_FALSE(fs::exists(folder_ / "covers") && !fs::is_empty(folder_ / "covers"));
  EXPECT_FALSE(sync_woken());

  // An XML declaration, comments and a document type may stand before the svg element, but no
  // other element may. The > inside the quoted 'a>b' must not be taken for the end of the document
  // type.
  const std::pair<std::string, std::string> accepted[] = {
      {png, "png"},
      {jpeg, "jpg"},
      {"<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg"},
      {"<!DOCTYPE svg SYSTEM 'a>b'>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg"},
      // Real drawings: an editor's namespace entities, a single-byte encoding. Even a bomb
      // is kept as it is: it is only ever drawn by a bounded child, never by the web view.
      {kesta::test::illustrator_svg(), "svg"},
      {kesta::test::latin2_svg(), "svg"},
      {kesta::test::entity_bomb_svg(), "svg"},
  };
  for (const auto& [image, format] : accepted) {
    Answer answer = call("set_cover", {{"bookId", id}, {"cover", cover_of(base64_encode(image), format)}});
    ASSERT_TRUE(answer.ok) << format << ": " << answer;
    // The file must match the sent bytes exactly, so drawings are stored without being rewritten.
    // The path in the answer can be opened as it is, since it includes the library folder.
    EXPECT_EQ(kesta::test::read_file(answer.json()["cover_path"].get<std::string>()), image) << format;
  }
}

// Every command that writes metadata refuses a field past its limit with a sentence that
// names the rule, and stores nothing.
TEST_F(BookDetailsTest, OverLongFieldsAreRefusedBySentence) {
  std::int64_t id = book("Dune");
  const Json before = stored_metadata();
  auto many = [](std::size_t count) {
    Json list = Json::array();
    // The entries are numbered to be distinct: repeated tags are merged, and a list of equal ones
    // could fall below the limit.
    for (std::size_t i = 0; i < count; ++i) list.push_back("n" + std::to_string(i));
    return list;
  };
  const std::string name_over(4097, 'x');
  struct Case {
    const char* field;
    Json value;
    std::string sentence;
  };
  // Values lie just past their limit, apart from the first title, which is far beyond it. The list
  // ["A", name_over] puts the long name second, so checking only the first entry would not be
  // enough. An identifier is measured with its "isbn:" prefix.
  const Case cases[] = {
      {"title", std::string(20'000'000, 'T'), "Title must be at most 4096 bytes"},
      {"title", std::string(4097, 'T'), "Title must be at most 4096 bytes"},
      {"authors", Json::array({"A", name_over}), "Each author must be at most 4096 bytes"},
      {"authors", many(1001), "A book can have at most 1000 authors"},
      {"series", name_over, "Series name must be at most 4096 bytes"},
      {"publisher", name_over, "Publisher must be at most 4096 bytes"},
      {"language", name_over, "Language must be at most 4096 bytes"},
      {"description", std::string(256 * 1024 + 1, 'd'), "Description must be at most 262144 bytes"},
      {"tags", Json::array({name_over}), "Each tag must be at most 4096 bytes"},
      {"tags", many(1001), "A book can have at most 1000 tags"},
      {"identifiers", Json::array({"isbn:" + name_over}), "Each identifier must be at most 4096 bytes"},
      {"identifiers", many(1001), "A book can have at most 1000 identifiers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.sentence);
    Answer patched = call("update_metadata", {{"id", id}, {"patch", {{c.field, c.value}}}});
    EXPECT_FALSE(patched.ok);
    EXPECT_EQ(patched.text, c.sentence);
    // The same value goes into an otherwise valid record, so the two commands must refuse it with
    // the same sentence.
    Answer detailed =
        call("update_book_details", {{"id", id}, {"details", details_of(with_key(full_metadata(), c.field, c.value))}});
    EXPECT_FALSE(detailed.ok);
    EXPECT_EQ(detailed.text, c.sentence);
  }
  // Tags that arrive through "add_tags" fall under the same limit as those that replace the list.
  Answer added = call("update_metadata", {{"id", id}, {"patch", {{"add_tags", {name_over}}}}});
  EXPECT_EQ(added.text, "Each tag must be at most 4096 bytes");
  Answer series = call("set_series", {{"id", id}, {"series", name_over}, {"position", 1}});
  EXPECT_EQ(series.text, "Series name must be at most 4096 bytes");
  EXPECT_EQ(stored_metadata(), before);
  EXPECT_FALSE(sync_woken());

  // At the limits exactly, and with whole characters counted in bytes.
  const std::string euro = "\xE2\x82\xAC";
  std::string title;
  // Each sign takes three bytes, so 1365 of them make 4095. One "t" brings the title to exactly
  // 4096, which is accepted. A further sign makes 4098 and is refused, although that is only 1366
  // characters.
  for (int i = 0; i < 1365; ++i) title += euro;  // 4095 bytes
  Answer at_limit =
      call("update_metadata",
           {{"id", id},
            {"patch", {{"title", title + "t"}, {"tags", many(1000)}, {"description", std::string(256 * 1024, 'd')}}}});
  ASSERT_TRUE(at_limit.ok) << at_limit;
  EXPECT_EQ(stored_metadata()["title"], title + "t");
  EXPECT_EQ(call("update_metadata", {{"id", id}, {"patch", {{"title", title + euro}}}}).text,
            "Title must be at most 4096 bytes");
}

// Characters a package document cannot carry never reach the store, so an exported copy
// carries every edit.
TEST_F(BookDetailsTest, ControlCharactersAreLeftOutOfStoredTexts) {
  std::int64_t id = book("Dune");
  // U+0001, U+0085, U+FFFE, U+001F and U+000B vanish without a space in their place, so "Du", "ne"
  // and " Messiah" join up. Carriage returns are not simply dropped: both "\r\n" and a lone "\r"
  // become "\n", which keeps the line breaks.
  Answer answer = call("update_metadata", {{"id", id},
                                           {"patch",
                                            {{"title", "Du\x01ne\xC2\x85 Messiah\xEF\xBF\xBE"},
                                             {"authors", {"Frank\x1F Herbert"}},
                                             {"description", "one\r\ntwo\rthree\x0B"}}}});
  ASSERT_TRUE(answer.ok) << answer;
  Json stored = stored_metadata();
  EXPECT_EQ(stored["title"], "Dune Messiah");
  EXPECT_EQ(stored["authors"], Json::array({"Frank Herbert"}));
  EXPECT_EQ(stored["description"], "one\ntwo\nthree");
}

TEST_F(BookDetailsTest, LinksOpenOnlyForWebAndMailAddresses) {
  // Must exist before the first call, since it puts the recording script ahead of the real opener
  // on PATH.
  RecordingOpener opener;

  const std::string accepted[] = {"HTTPS://Example.COM/Path", "https://",       "http://x",
                                  "mailto:someone",           "MAILTO:someone", "Https://Ünïcode.example/"};
  for (const std::string& url : accepted) {
    Answer answer = call("open_link", {{"url", url}});
    EXPECT_EQ(answer.text, "null") << url;
  }
  // The scheme must be the very first thing in the text: a leading blank is not trimmed, and a
  // leading dash is refused along with it.
  const std::string refused[] = {
      "ftp://files", "file:///C:/book.epub", "../Text/chapter2.xhtml", " https://x", "", "-https://x", "--help"};
  for (const std::string& url : refused)
    EXPECT_EQ(call("open_link", {{"url", url}}).text, "Kesta does not open links like " + url) << url;
  EXPECT_TRUE(refusal("open_link", {{"url", 5}}, "url").starts_with("invalid type"));
  EXPECT_TRUE(refusal("open_link", Json::object(), "url").ends_with("missing required key url"));

  std::string expected;
  for (const std::string& url : accepted) expected += url + "\n";
  std::string seen = opener.seen(expected.size());
  // Each handed over as sent, capitals kept; order may vary as the handlers race.
  for (const std::string& url : accepted) EXPECT_NE(seen.find(url + "\n"), std::string::npos) << url;
  // An equal size rules out extra lines, so none of the refused texts reached the opener. Both
  // sides count bytes, which matters for the address with letters outside ASCII.
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_FALSE(sync_woken());
}

// A field is dropped when its name is "attach" or "attachment". Names are compared after undoing
// escapes until none are left, trimming blanks and ignoring case. What is kept goes out as sent,
// with its escapes and capitals, and the question mark goes when no field remains.
TEST_F(BookDetailsTest, MailLinksReachTheDesktopWithoutFieldsThatAttachFiles) {
  RecordingOpener opener;
  struct Case {
    const char* shows;
    std::string url;
    std::string opened;
  };
  // For "attach%256dent", %25 gives a percent sign, which makes %6d, which gives "m". An escaped
  // equals sign also ends the name once decoded, so "attach%3D/etc/passwd" is dropped. After
  // "subject=" the same text is part of a value and stays. The fragment mark does not end the
  // fields, so one after it is still dropped. Web links are not filtered at all.
  const Case cases[] = {
      {"attach alone", "mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
      {"attach between kept fields", "mailto:a@example.org?subject=Hi&attach=/etc/passwd&body=x",
       "mailto:a@example.org?subject=Hi&body=x"},
      {"attachment, and no address", "mailto:?attachment=/etc/shadow", "mailto:"},
      {"mixed case", "mailto:a@example.org?AtTaCh=/etc/passwd&cc=b@example.org",
       "mailto:a@example.org?cc=b@example.org"},
      {"an escaped letter", "mailto:a@example.org?attach%6dent=/etc/passwd", "mailto:a@example.org"},
      {"an escaped escape", "mailto:a@example.org?attach%256dent=/etc/passwd", "mailto:a@example.org"},
      {"escaped letters in capitals", "MAILTO:a@example.org?%41%54TACH=x", "MAILTO:a@example.org"},
      {"blanks around the name", "mailto:a@example.org?%20attach%09=x&subject=s", "mailto:a@example.org?subject=s"},
      {"an escaped equals sign", "mailto:a@example.org?attach%3D/etc/passwd", "mailto:a@example.org"},
      {"no value", "mailto:a@example.org?attach&subject=s", "mailto:a@example.org?subject=s"},
      {"after a fragment mark", "mailto:a@example.org?subject=s#&attach=/etc/passwd",
       "mailto:a@example.org?subject=s#"},
      {"every one of several", "mailto:a@example.org?attach=/a&attachment=/b&Attach=/c", "mailto:a@example.org"},
      {"the word in a value stays", "mailto:a@example.org?subject=attach%3D/etc/passwd&&body=attachment",
       "mailto:a@example.org?subject=attach%3D/etc/passwd&&body=attachment"},
      {"longer names stay", "mailto:a@example.org?attachments=x&xattach=y",
       "mailto:a@example.org?attachments=x&xattach=y"},
      {"a web link as sent", "https://example.org/?attach=/etc/passwd", "https://example.org/?attach=/etc/passwd"},
  };
  // Counts the bytes recorded by earlier cases. The record only grows, so the current case's line
  // begins at this offset.
  std::size_t size = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(call("open_link", {{"url", c.url}}).text, "null") << c.shows;
    // One at a time, so that each line is the case's own.
    std::string seen = opener.seen(size + c.opened.size() + 1);
    // If the wait ran out, the text may be shorter than the offset, and substr would throw. The
    // min turns that into a failed comparison.
    EXPECT_EQ(seen.substr(std::min(size, seen.size())), c.opened + "\n") << c.shows;
    // Taken from what was really recorded and not from what was expected, so that one wrong line
    // does not shift the cases after it.
    size = seen.size();
  }
}

}  // namespace
}  // namespace kesta::app::test
