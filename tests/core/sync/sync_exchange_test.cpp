// The change-log steps around a request of the row exchange, over real libraries: the
// settings rows, the pending batches, applying an answer, the safety copy, and the
// guards against an exchange that never ends or a deletion nobody made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/crypto/sha256.h"
#include "core/store/book_edits.h"
#include "core/store/removal.h"
#include "core/sync/file_marks.h"
#include "core/sync/sync_exchange.h"
#include "core/sync/sync_meta_values.h"
#include "tests/support/temp_library.h"

namespace kesta::sync {
namespace {

namespace fs = std::filesystem;
using test::titled;

// The fixture drives the change log from both sides: SQL and the library helpers edit the books,
// collections and marks, and the sync calls turn those edits into sync_items rows, batches and
// acknowledgements. A typical test scans, reads the pending batch, hands that batch back as sent
// together with invented received items, and then checks the tables. The clock is a plain number
// passed to each call, so which of two edits is later is decided by the test. gtest builds a new
// fixture for each test, so no test sees another's library.
class SyncExchangeTest : public ::testing::Test {
 protected:
  // The ASSERT here only leaves this helper: a statement that fails marks the test as failed, but
  // the test body goes on to its next line.
  void run(std::string_view sql) {
    auto done = lib_.conn().execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error().display();
  }
  std::string text(const std::string& sql) { return test::text_of(lib_.library(), sql); }
  std::int64_t count(const std::string& sql) { return test::count(lib_.library(), sql); }
  // Writes a log row directly, without a scan, so a test can set up states a scan would have to be
  // coaxed into, such as a dirty name with no field. Putting the same kind and key again is meant
  // to replace the earlier row.
  void put_row(std::string_view kind, std::string_view key, std::string_view fields, std::string_view dirty) {
    ASSERT_TRUE(lib_.conn()
                    .execute("INSERT OR REPLACE INTO sync_items (kind, key, fields, dirty) VALUES (?1, ?2, ?3, ?4)",
                             kind, key, fields, dirty)
                    .ok());
  }
  // Reads the batch without a held log. On an error it records a failure and gives an empty list,
  // so a caller can look at the size without touching a result that holds no value.
  std::vector<Item> pending() {
    auto items = pending_items(lib_.library());
    EXPECT_TRUE(items.ok()) << items.error().display();
    return items.ok() ? *items : std::vector<Item>{};
  }
  // Returns whether the answer changed anything. False also comes back after an error, but then
  // the expectation above it has already failed the test.
  bool apply(const std::vector<Item>& sent, const std::vector<Item>& received, std::int64_t cursor, std::int64_t now) {
    auto changed = apply_answer(lib_.library(), sent, received, cursor, now);
    EXPECT_TRUE(changed.ok()) << changed.error().display();
    return changed.ok() && *changed;
  }
  // Builds a book entry from name and field pairs. A name given twice keeps the last field,
  // because insert_or_assign overwrites.
  static Item book_item(std::string key, std::vector<std::pair<std::string, Stamped>> fields) {
    Item item{"book", std::move(key), {}};
    for (auto& [name, field] : fields) item.fields.insert_or_assign(name, field);
    return item;
  }

  test::TempLibrary lib_;
};

TEST(SyncCursor, ReadsOnlyWholeDecimalNumbers) {
  struct Case {
    std::string text;
    std::int64_t cursor;
  };
  // A cursor is read only when the whole text is one optional sign and digits that fit 64 bits;
  // everything else reads as 0. So 12a is not cut to 12, and 9223372036854775808, one above the
  // largest value, gives 0 and is not clamped. A caller cannot tell an unreadable cursor from a
  // stored 0.
  const Case cases[] = {{"15", 15},
                        {"+15", 15},
                        {"-3", -3},
                        {"12a", 0},
                        {"", 0},
                        {" 15", 0},
                        {"1.5", 0},
                        {"+-3", 0},
                        {"-", 0},
                        {"+", 0},
                        {"9223372036854775807", 9223372036854775807},
                        {"9223372036854775808", 0},
                        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}};
  for (const Case& c : cases) EXPECT_EQ(parse_cursor(c.text), c.cursor) << '"' << c.text << '"';
}

TEST_F(SyncExchangeTest, SettingsRowsReadAsOneRecord) {
  EXPECT_EQ(*read_sync_meta(lib_.library()), SyncMeta{});
  // The value YES must not switch sync off: the record read back has false in its last member, and
  // only the lower-case yes written further down turns it to true. The cursor may be negative, so
  // -3 has to come back with its sign.
  run("INSERT INTO sync_meta VALUES ('account', 'acc'), ('library', 'lib'), ('cursor', '-3'), ('off', 'YES')");
  EXPECT_EQ(*read_sync_meta(lib_.library()), (SyncMeta{"acc", "lib", -3, false}));
  run("UPDATE sync_meta SET value = 'yes' WHERE name = 'off'");
  // Saving 0 has to overwrite the earlier -3 and stay as the text 0 in its row, leaving the
  // account, library and off rows as they were.
  ASSERT_TRUE(save_cursor(lib_.library(), 0).ok());
  EXPECT_EQ(*read_sync_meta(lib_.library()), (SyncMeta{"acc", "lib", 0, true}));
  EXPECT_EQ(text("SELECT value FROM sync_meta WHERE name = 'cursor'"), "0");
}

TEST_F(SyncExchangeTest, PendingBatchesStopAtTwoHundredItemsOrHalfAMegabyte) {
  for (int i = 0; i < 250; ++i) {
    // Three padded digits make the text order of the keys equal their number order. Without the
    // padding k10 would sort before k2, and the comparison with k200 below would not pick out the
    // first two hundred. Four characters and the terminator fit in the eight bytes.
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    put_row("book", key, R"({"title":["x",1]})", R"(["title"])");
  }
  // The key a sorts before every k key, so finding this entry last in the second batch shows that
  // the kind is ordered before the key.
  put_row("series", "a", R"({"name":["A",1]})", R"(["name"])");
  std::vector<Item> first = pending();
  ASSERT_EQ(first.size(), 200u);
  EXPECT_EQ(first.front().key, "k000");
  EXPECT_EQ(first.back().key, "k199");
  // Emptying the dirty list by hand stands in for an acknowledged first batch. It leaves k200 to
  // k249, which is 50 books, and the one series entry: 51 in the second batch.
  run("UPDATE sync_items SET dirty = '[]' WHERE key < 'k200' AND kind = 'book'");
  std::vector<Item> second = pending();
  ASSERT_EQ(second.size(), 51u);
  EXPECT_EQ(second.back().kind, "series") << "books before collections before series";

  run("DELETE FROM sync_items");
  std::string big(300'000, 'x'), bigger(600'000, 'y');
  put_row("book", "a", R"({"description":[")" + bigger + R"(",1]})", R"(["description"])");
  // If an oversized item were held back, it would block everything behind it for good, so the size
  // limit applies only once a batch already has an item in it.
  EXPECT_EQ(pending().size(), 1u) << "an item over the limit goes alone";
  put_row("book", "a", R"({"description":[")" + big + R"(",1]})", R"(["description"])");
  // The sizes are chosen so that a fits alone and a with b does not: 300,000 and 250,000
  // characters make 550,000. The small c would still fit beside a, so a batch of one shows that
  // the reading stops at b and does not look further for something that fits.
  put_row("book", "b", R"({"description":[")" + std::string(250'000, 'z') + R"(",1]})", R"(["description"])");
  put_row("book", "c", R"({"title":["small",1]})", R"(["title"])");
  std::vector<Item> batch = pending();
  ASSERT_EQ(batch.size(), 1u) << "stops at the item that does not fit, never skips ahead";
  EXPECT_EQ(batch[0].key, "a");
}

TEST_F(SyncExchangeTest, ADirtyNameWithoutAFieldIsDroppedSoNothingStaysPendingForEver) {
  // The dirty list names starred, but the entry has only a name field. The item sent can carry
  // just the name, and the acknowledgement must clear both names; otherwise starred would stay
  // dirty, with nothing to send for it, on every later pass.
  put_row("series", "dune", R"({"name":["Dune",1]})", R"(["name","starred"])");
  std::vector<Item> sent = pending();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].fields.size(), 1u);
  apply(sent, {}, 7, 10);
  EXPECT_EQ(text("SELECT dirty FROM sync_items WHERE key = 'dune'"), "[]");
  EXPECT_TRUE(pending().empty());
}

TEST_F(SyncExchangeTest, TwoScansWithoutAnEditLeaveNothingDirty) {
  std::int64_t id = test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune", {"Frank Herbert"})});
  test::insert_file(lib_.library(), id, {.path = "books/aa/x.epub", .size = 5});
  // With the book, this series mark and the collection below, the log gets entries of all three
  // kinds, so a kind whose stored form does not compare equal to what a scan builds again would
  // show up as dirty.
  run("INSERT INTO series_marks (name, starred, status) VALUES ('Dune', 1, 'read')");
  test::insert_collection(lib_.library(), "Sand");
  ASSERT_TRUE(scan_local_changes(lib_.library(), 1'000).ok());
  std::vector<Item> sent = pending();
  ASSERT_FALSE(sent.empty());
  // The account's answer repeats exactly what was sent, with the same stamps. Such an echo must
  // count as an acknowledgement and not as a new edit.
  apply(sent, sent, 1, 2'000);
  EXPECT_TRUE(pending().empty());
  // The fields text includes the stamps, so comparing it catches a scan that writes the same
  // values again with a newer time, even if that scan left nothing dirty.
  std::string before = text("SELECT group_concat(fields, '|') FROM sync_items");
  ASSERT_TRUE(scan_local_changes(lib_.library(), 3'000).ok());
  ASSERT_TRUE(scan_local_changes(lib_.library(), 4'000).ok());
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(text("SELECT group_concat(fields, '|') FROM sync_items"), before) << "nothing restamped";
}

TEST_F(SyncExchangeTest, AnAnswerAcknowledgesOnlyUnchangedStampsAndAppliesWhatWon) {
  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune")});
  // This scan stamps the title with 500 and records no star or rating yet. The remote title at 900
  // is therefore newer and wins.
  ASSERT_TRUE(scan_local_changes(lib_.library(), 500).ok());
  std::vector<Item> sent = pending();
  ASSERT_EQ(sent.size(), 1u);
  // The user stars the book while the request travels.
  run("UPDATE books SET starred = 1, rating = 6");
  // The answer mixes four cases: a book with a newer title and an older rating, a book not yet
  // here, an entry of a kind the log does not know, which must be passed over without leaving a
  // row, and a series entry whose marks meet rows already in the library.
  std::vector<Item> received = {
      book_item("b1", {{"title", {Json("Dune Messiah"), 900}}, {"rating", {Json(2), 100}}}),
      book_item("b2", {{"title", {Json("Children"), 900}}, {"status", {Json("read"), 900}}}),
      Item{"shelf", "x", {{"name", {Json("ignored"), 1}}}},
      Item{"series", "dune", {{"name", {Json("Dune"), 5'000}}, {"starred", {Json(true), 5'000}}}},
  };
  // Two rows that differ only in letter case stand for the one series key dune. After the answer a
  // single row must be left, spelled Dune as the entry names it, starred and with the status none.
  run("INSERT INTO series_marks (name, starred, status) VALUES ('DUNE', 0, 'read'), ('dune', 0, 'none')");
  EXPECT_TRUE(apply(sent, received, -12, 1'000));
  EXPECT_EQ(text("SELECT json_extract(metadata, '$.title') FROM books WHERE uuid = 'b1'"), "Dune Messiah");
  // The rating 6 was written after the scan, so the log learns of it only while the answer is
  // applied at 1,000. That is later than the remote rating's 100, so the local 6 stays and is
  // still to be sent.
  EXPECT_EQ(text("SELECT CAST(rating AS TEXT) FROM books WHERE uuid = 'b1'"), "6") << "the older remote rating lost";
  EXPECT_EQ(text("SELECT status FROM books WHERE uuid = 'b2'"), "read");
  EXPECT_EQ(text("SELECT group_concat(name || CAST(starred AS TEXT) || status) FROM series_marks"), "Dune1none");
  EXPECT_EQ(text("SELECT value FROM sync_meta WHERE name = 'cursor'"), "-12");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE kind = 'shelf'"), 0);
  // Sent title was replaced by the winner; the starred and rating edits stay to be sent.
  std::vector<Item> next = pending();
  ASSERT_FALSE(next.empty());
  // The title must be missing from this entry: the remote value replaced it, so there is nothing
  // of this device's left to send. The star and rating were never in the sent batch, so the answer
  // cannot have acknowledged them.
  ASSERT_EQ(next[0].key, "b1");
  EXPECT_TRUE(next[0].fields.contains("starred"));
  EXPECT_TRUE(next[0].fields.contains("rating"));
  EXPECT_FALSE(next[0].fields.contains("title"));
  EXPECT_FALSE(apply(next, {}, 3, 2'000)) << "an empty answer changes nothing";
  for (const Item& item : pending()) EXPECT_NE(item.key, "b1") << "the second answer acknowledged the edits";
}

// The held log lets an answer leave out the scan of the library. These steps check that the
// shortcut ends as soon as anything is edited: if it did not, the star or the rating would be
// missing from the next batch.
TEST_F(SyncExchangeTest, AnAnswerSkipsTheScanOnlyWhileNothingWasEdited) {
  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune")});
  HeldLog held;
  ASSERT_TRUE(scan_local_changes(lib_.library(), 100, held).ok());
  ASSERT_TRUE(apply_answer(lib_.library(), pending(), {}, 1, 200, held).ok());
  EXPECT_TRUE(pending().empty());
  // Edits between two answers of one exchange are recorded by the next answer, whatever
  // wrote them: this connection, or another one.
  run("UPDATE books SET starred = 1");
  // Nothing is sent and nothing is received, so the only way the star can reach the log here is a
  // scan made by the answer itself.
  ASSERT_TRUE(apply_answer(lib_.library(), {}, {}, 2, 300, held).ok());
  std::vector<Item> next = pending();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].fields.contains("starred"));
  ASSERT_TRUE(apply_answer(lib_.library(), next, {}, 3, 400, held).ok());
  {
    // A second SQLite connection does not move the first one's own count of changes, so the edit
    // has to be noticed in another way. The inner block closes this connection before the next
    // answer is applied.
    auto other = db::Connection::open((lib_ / "kesta.db").string());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->execute("UPDATE books SET rating = 8").ok());
  }
  ASSERT_TRUE(apply_answer(lib_.library(), {}, {}, 4, 500, held).ok());
  next = pending();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].fields.contains("rating"));
}

// One pass's steps over a log held from pass to pass, as the sync driver runs them.
class SyncHeldLogTest : public SyncExchangeTest {
 protected:
  // Runs scan, batch and answer in that order, with an empty answer that acknowledges the whole
  // batch, and returns what was sent. A second call straight after should return nothing, which
  // the tests use to show the library is at rest. The clock moves on by 1,000 first, so the first
  // pass stamps with 2,000 and an edit made between passes is always newer than what the log
  // holds.
  std::vector<Item> pass() {
    now_ += 1'000;
    auto scanned = scan_local_changes(lib_.library(), now_, held_);
    EXPECT_TRUE(scanned.ok()) << scanned.error().display();
    auto items = pending_items(lib_.library(), held_);
    EXPECT_TRUE(items.ok()) << items.error().display();
    if (!items.ok()) return {};
    auto applied = apply_answer(lib_.library(), *items, {}, 7, now_, held_);
    EXPECT_TRUE(applied.ok()) << applied.error().display();
    return *items;
  }
  // Creates the folders on the way and replaces the file's whole content, so it serves both for a
  // new file and for one changed in place.
  void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Opens its own connection to the same database file and closes it on return, so the write looks
  // to the library like one from another process.
  void in_other_connection(std::string_view sql) {
    auto other = db::Connection::open((lib_ / "kesta.db").string());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->execute_batch(sql).ok());
  }

  // Kept across the passes of one test. The tests depend on this: a fresh log for each pass would
  // read everything again and hide a change the held one fails to notice.
  HeldLog held_;
  std::int64_t now_ = 1'000;
};

TEST_F(SyncHeldLogTest, APassOverAnUneditedLibraryWritesNothingYetEveryEditIsSeen) {
  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune"), .cover_path = "covers/b1.jpg"});
  write_file(lib_ / "covers/b1.jpg", "first image");
  ASSERT_EQ(pass().size(), 1u);
  // SQLite counts every row this connection inserts, updates or deletes. An equal count after two
  // more passes therefore proves that they wrote nothing, not even the same values over again.
  std::int64_t written = lib_.conn().total_changes();
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(lib_.conn().total_changes(), written) << "an idle pass neither scans nor writes";

  struct Case {
    const char* what;
    std::function<void()> edit;
    const char* field;
  };
  // Each case reaches the library by a different road, and a held log that watched only one of
  // them would miss the others. The cover case changes no row at all, and its new content has
  // another length, so it does not differ in the file time alone. The last case changes only the
  // log's own dirty list, so the log itself must be read again too.
  const Case cases[] = {
      {"an edit through this connection", [&] { run("UPDATE books SET starred = 1"); }, "starred"},
      {"an edit by another connection", [&] { in_other_connection("UPDATE books SET rating = 8"); }, "rating"},
      {"a cover file replaced in place, with no database write",
       [&] { write_file(lib_ / "covers/b1.jpg", "a second, longer image"); }, "cover"},
      {"the change log itself written by another connection",
       [&] { in_other_connection(R"(UPDATE sync_items SET dirty = '["title"]')"); }, "title"},
  };
  // Each round has to leave the library at rest, or its leftovers would be counted in the next
  // one. That is what the second, empty pass checks.
  for (const Case& c : cases) {
    c.edit();
    std::vector<Item> sent = pass();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_TRUE(sent[0].fields.contains(c.field)) << c.what;
    EXPECT_TRUE(pass().empty()) << c.what << ": acknowledged by the answer";
  }
  EXPECT_EQ(text("SELECT dirty FROM sync_items"), "[]");
}

// A mark set from the window while a pass is under way, by the command's own write, at
// each moment of the pass the library lock is free: after the scan, or while the request
// travels. The answer brings another device's edit of the same book (older than the
// mark) and the account's copy of what was sent, so the book's entry is applied from
// the log. The mark survives in the library and is sent by the next pass, whichever of
// star, status and rating it is.
TEST_F(SyncHeldLogTest, AMarkSetDuringAPassSurvivesTheAnswerAndIsSentNext) {
  // Each mark's value in a round: what the entry carries, and what the books row holds.
  struct Mark {
    // The same word is used as the entry's field name and as the column name in the books table.
    const char* field;
    std::function<CoreResult<void>(std::int64_t id, int round)> write;
    std::function<Json(int round)> value;
    std::function<std::string(int round)> column_text;
  };
  static const char* const statuses[] = {"want_to_read", "reading", "finished", "none"};
  // The round number picks the value and goes on counting over all three marks, so each write
  // really changes the column. Status gets rounds 1 and 2: reading, then finished. Starred gets 3
  // and 4: 1, then 0. Rating gets 5 and 6: 5 % 5 + 1 = 1, then 6 % 5 + 1 = 2. A write that
  // repeated the old value would leave nothing to record, and the test would fail for the wrong
  // reason.
  const Mark marks[] = {
      {"status",
       [&](std::int64_t id, int round) {
         return set_book_column(lib_.library(), id, BookColumn::status, statuses[round % 4]);
       },
       [](int round) { return Json(statuses[round % 4]); }, [](int round) { return std::string(statuses[round % 4]); }},
      {"starred",
       [&](std::int64_t id, int round) {
         return set_book_column(lib_.library(), id, BookColumn::starred, round % 2 == 1 ? "1" : "0");
       },
       [](int round) { return Json(round % 2 == 1); },
       [](int round) { return std::string(round % 2 == 1 ? "1" : "0"); }},
      {"rating",
       [&](std::int64_t id, int round) {
         return update_rating(lib_.library(), id, static_cast<std::uint8_t>(round % 5 + 1));
       },
       [](int round) { return Json(round % 5 + 1); }, [](int round) { return std::to_string(round % 5 + 1); }},
  };
  enum class When { after_scan, while_the_request_travels };
  std::int64_t id = test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune")});
  test::insert_book(lib_.library(), {.uuid = "b2", .metadata = titled("Emma")});
  // The first pass sends both new books; the second must be empty, so that whatever a round sends
  // later comes from that round alone.
  pass();
  ASSERT_TRUE(pass().empty());
  // The name is put into the SQL as it stands, so it may be an expression such as the json_extract
  // used for the title. The cast lets the number columns be compared as text.
  auto column = [&](const char* name) {
    return text(std::string("SELECT CAST(") + name + " AS TEXT) FROM books WHERE id = " + std::to_string(id));
  };
  int round = 0;
  for (const Mark& mark : marks) {
    for (When when : {When::after_scan, When::while_the_request_travels}) {
      SCOPED_TRACE(std::string(mark.field) + (when == When::after_scan ? ", after the scan" : ", in flight"));
      ++round;
      // The other device retitles both books a moment before the mark is set.
      now_ += 1'000;
      // The remote title has to be newer than the title of the round before, yet older than the
      // mark. In round 1 the clock is 4,000, so the remote edit is at 3,990 and the answer is
      // applied at 4,005. Two passes then bring the clock to 6,000, and round 2 has its remote
      // edit at 6,990, well after 3,990.
      const std::int64_t elsewhere = now_ - 10;
      ASSERT_TRUE(scan_local_changes(lib_.library(), now_, held_).ok());
      // The two moments differ in whether the batch is read after or before the mark is written.
      // In both, the scan has already run, so the log's entry for the book is behind the books row
      // when the answer arrives.
      if (when == When::after_scan) ASSERT_TRUE(mark.write(id, round).ok());
      auto sent = pending_items(lib_.library(), held_);
      ASSERT_TRUE(sent.ok());
      if (when == When::while_the_request_travels) ASSERT_TRUE(mark.write(id, round).ok());
      std::vector<Item> received = *sent;
      const std::string title = "Dune " + std::to_string(round);
      received.push_back(book_item("b1", {{"title", {Json(title), elsewhere}}}));
      received.push_back(book_item("b2", {{"title", {Json("Emma " + std::to_string(round)), elsewhere}}}));
      auto applied = apply_answer(lib_.library(), *sent, received, 8 + round, now_ + 5, held_);
      ASSERT_TRUE(applied.ok()) << applied.error().display();
      EXPECT_TRUE(*applied);

      // Applying the title writes the book from its log entry. If the mark were not taken into
      // that entry first, the old value in the log would overwrite the one the user has just set.
      EXPECT_EQ(column(mark.field), mark.column_text(round)) << "the mark stays in the library";
      EXPECT_EQ(column("json_extract(metadata, '$.title')"), title) << "the other device's edit is applied too";
      std::vector<Item> next = pass();
      // The batch may hold other entries, so the book is looked up by key, and the checks below
      // assert before they read its fields.
      auto own = std::find_if(next.begin(), next.end(), [](const Item& item) { return item.key == "b1"; });
      ASSERT_NE(own, next.end()) << "the next pass sends the mark";
      ASSERT_TRUE(own->fields.contains(mark.field));
      EXPECT_TRUE(json_equal(own->fields.at(mark.field).value, mark.value(round)));
      // Entries are decided by stamp, so a mark recorded with a time at or before the remote edit
      // could lose to something the user did earlier.
      EXPECT_GT(own->fields.at(mark.field).stamp, elsewhere) << "the mark outranks the older edit elsewhere";
      EXPECT_TRUE(pass().empty()) << "acknowledged";
      EXPECT_EQ(column(mark.field), mark.column_text(round));
    }
  }
}

// The order here is the point: remove the book and record that, take its file away, pull a book
// that names the file, and only then bring the file back.
TEST_F(SyncHeldLogTest, ARemovedBooksFileBackOnDiskIsTakenOverByThePulledBook) {
  std::int64_t old = test::insert_book(lib_.library(), {.uuid = "old", .metadata = titled("Old")});
  test::add_stored_file(lib_, old, "the book's bytes");
  std::string sha = text("SELECT sha256 FROM files");
  fs::path stored = lib_ / text("SELECT path FROM files");
  ASSERT_TRUE(*remove_book(lib_.conn(), old));
  pass();
  // The file is away while a book pulled from another device names it.
  fs::rename(stored, lib_ / "away");
  // A field named f: and a SHA-256 says that the book has the file with that content. The entry
  // carries no path or bytes, so the book can get a file row only from something already on this
  // device.
  Item pulled = book_item("new", {{"title", {Json("New"), 50'000}}, {"f:" + sha, {Json::object(), 50'000}}});
  ASSERT_TRUE(apply_answer(lib_.library(), {}, {pulled}, 8, 50'000, held_).ok());
  // With the file gone from the disk this pass must not make a row for it, even though the entry
  // names it.
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  fs::rename(lib_ / "away", stored);
  // Only a rename brings the file back, and no database write goes with it. The pass must look at
  // the disk again for files still wanted, although its log is otherwise up to date.
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM files f JOIN books b ON b.id = f.book_id WHERE b.uuid = 'new'"), 1);
}

TEST_F(SyncHeldLogTest, PulledBooksTakeOverExactlyTheRemovedFilesTheyName) {
  std::int64_t r1 = test::insert_book(lib_.library(), {.uuid = "r1", .metadata = titled("One")});
  test::add_stored_file(lib_, r1, "first book");
  std::int64_t r2 = test::insert_book(lib_.library(), {.uuid = "r2", .metadata = titled("Two")});
  test::add_stored_file(lib_, r2, "second book");
  test::add_stored_file(lib_, r2, "second book, another format");
  // Picks the nth file of a book by row id, counting from 0, so the hashes must be read before the
  // books are removed.
  auto sha_of = [&](std::int64_t book, int nth) {
    return text("SELECT sha256 FROM files WHERE book_id = " + std::to_string(book) + " ORDER BY id LIMIT 1 OFFSET " +
                std::to_string(nth));
  };
  std::string a = sha_of(r1, 0), b = sha_of(r2, 0), c = sha_of(r2, 1);
  ASSERT_TRUE(*remove_book(lib_.conn(), r1));
  ASSERT_TRUE(*remove_book(lib_.conn(), r2));
  pass();
  // Names one file of each removed book and leaves out the second book's first one. Taking over
  // all files of a removed book, or only those of a single one, would both fail the checks below.
  Item names_two = book_item(
      "n1",
      {{"title", {Json("New"), 50'000}}, {"f:" + c, {Json::object(), 50'000}}, {"f:" + a, {Json::object(), 50'000}}});
  // This hash belongs to no file here. The book must still be made, just without a file.
  Item names_none =
      book_item("n2", {{"title", {Json("Other"), 50'000}}, {"f:" + std::string(64, '9'), {Json::object(), 50'000}}});
  ASSERT_TRUE(apply_answer(lib_.library(), {}, {names_two, names_none}, 8, 50'000, held_).ok());
  pass();
  EXPECT_EQ(text("SELECT group_concat(f.sha256, ',') FROM (SELECT f.sha256 FROM files f JOIN books b ON b.id = "
                 "f.book_id WHERE b.uuid = 'n1' ORDER BY f.sha256) f"),
            std::min(a, c) + "," + std::max(a, c));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files f JOIN books b ON b.id = f.book_id WHERE b.uuid = 'n2'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE sha256 = '" + b + "'"), 0) << "named by no book";
}

// A pulled book that names files two books here hold: it merges into the first, whose
// entry then names the second's file, so that book merges too, though it comes before
// the pulled one in the log.
TEST_F(SyncHeldLogTest, AMergeThatMakesTheSurvivorNameAnotherBooksFileMergesThatBookToo) {
  std::int64_t a = test::insert_book(lib_.library(), {.uuid = "a1", .metadata = titled("First")});
  test::add_stored_file(lib_, a, "held by the first");
  std::int64_t c = test::insert_book(lib_.library(), {.uuid = "c1", .metadata = titled("Third")});
  test::add_stored_file(lib_, c, "held by the third");
  std::int64_t d = test::insert_book(lib_.library(), {.uuid = "d1", .metadata = titled("Fourth")});
  test::add_stored_file(lib_, d, "held by the fourth");
  auto sha_of = [&](std::int64_t book) {
    return text("SELECT sha256 FROM files WHERE book_id = " + std::to_string(book));
  };
  std::string x = sha_of(a), y = sha_of(c), z = sha_of(d);
  // Records the three local books first, so the pulled ones meet entries and file rows that
  // already exist.
  pass();
  Item pulled = book_item("b1", {{"title", {Json("Pulled"), 50'000}},
                                 {"f:" + x, {Json::object(), 50'000}},
                                 {"f:" + y, {Json::object(), 50'000}}});
  // Another pulled book, after them all, names the fourth's file: merged as well.
  Item later = book_item("e1", {{"title", {Json("Later"), 50'000}}, {"f:" + z, {Json::object(), 50'000}}});
  ASSERT_TRUE(apply_answer(lib_.library(), {}, {pulled, later}, 8, 50'000, held_).ok());
  pass();
  // The pulled b1 shares a file with a1 and goes into it, and a1 then names the file of c1 as
  // well, so c1 follows. The pulled e1 goes into d1 by itself. Five books become two, and a1 ends
  // with two files.
  EXPECT_EQ(text("SELECT group_concat(uuid, ',') FROM (SELECT uuid FROM books ORDER BY uuid)"), "a1,d1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files f JOIN books b ON b.id = f.book_id WHERE b.uuid = 'a1'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files f JOIN books b ON b.id = f.book_id WHERE b.uuid = 'd1'"), 1);
  // A field is stored as its value followed by its stamp, so the pattern fixes the target and
  // leaves the time open. Both entries must stay in the log and point at a1.
  for (const char* merged : {"b1", "c1"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM sync_items WHERE key = '") + merged +
                    "' AND fields LIKE '%\"into\":[\"a1\"%'"),
              1)
        << merged;
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE key = 'e1' AND fields LIKE '%\"into\":[\"d1\"%'"), 1);
}

// The answers of a first pull name only their own books, and only those are looked at
// for a shared file, unless the answer wrote a file row: here a book taken back from
// the trash comes back with its file, which a book pulled earlier names.
TEST_F(SyncHeldLogTest, ABookTakenBackFromTheTrashWithAFileAnotherBookNamesMergesWithIt) {
  std::int64_t r = test::insert_book(lib_.library(), {.uuid = "r1", .metadata = titled("Removed")});
  test::add_stored_file(lib_, r, "the removed book's bytes");
  std::string sha = text("SELECT sha256 FROM files");
  fs::path stored = lib_ / text("SELECT path FROM files");
  // The book is recorded with its file before it is removed, so its entry still names the file
  // when it comes back.
  pass();
  ASSERT_TRUE(*remove_book(lib_.conn(), r));
  pass();
  // Pulled while the file is away, so it cannot take the file over.
  fs::rename(stored, lib_ / "away");
  Item pulled = book_item("p1", {{"title", {Json("Pulled"), 50'000}}, {"f:" + sha, {Json::object(), 50'000}}});
  ASSERT_TRUE(apply_answer(lib_.library(), {}, {pulled}, 8, 50'000, held_).ok());
  fs::rename(lib_ / "away", stored);
  // Another device takes the removed book back; it returns here with its file.
  Item back = book_item("r1", {{"deleted", {Json(false), 60'000}}});
  ASSERT_TRUE(apply_answer(lib_.library(), {}, {back}, 9, 60'000, held_).ok());
  // The returning book does not simply get its file back, since p1 names the same one. Only p1 is
  // left, it owns the single file row, and the entry of r1 points to it.
  EXPECT_EQ(text("SELECT group_concat(uuid, ',') FROM (SELECT uuid FROM books ORDER BY uuid)"), "p1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM files f JOIN books b ON b.id = f.book_id WHERE b.uuid = 'p1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE key = 'r1' AND fields LIKE '%\"into\":[\"p1\"%'"), 1);
}

TEST_F(SyncHeldLogTest, AStepInsideACallersTransactionThatIsRolledBackLeavesNothingBehind) {
  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Dune")});
  ASSERT_TRUE(scan_local_changes(lib_.library(), 100, held_).ok());
  std::vector<Item> sent = *pending_items(lib_.library(), held_);
  ASSERT_EQ(sent.size(), 1u);
  // The answer has to work inside a transaction that is already open, because SQLite refuses a
  // second BEGIN.
  run("BEGIN");
  ASSERT_TRUE(apply_answer(lib_.library(), sent, {}, 1, 200, held_).ok());
  run("ROLLBACK");
  // Applying the answer may have updated what the held log remembers, but the rollback took the
  // rows back. If the held log went on believing its own copy, the book would count as sent and
  // never go out.
  EXPECT_EQ(pending_items(lib_.library(), held_)->size(), 1u) << "the acknowledgement was rolled back";
}

TEST_F(SyncExchangeTest, APulledBookWithoutATitleStaysPendingInsteadOfReadingAsRemoved) {
  // The answer changes the log, so the result is true although no book can be made without a
  // title.
  EXPECT_TRUE(apply({}, {book_item("b9", {{"authors", {Json::array({"Nobody"}), 5}}})}, 1, 10));
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 0);
  ASSERT_TRUE(scan_local_changes(lib_.library(), 20).ok());
  // An entry with no book beside it looks just like a book deleted here. Scanning twice shows that
  // neither the first look nor a later one turns the waiting entry into a removal.
  ASSERT_TRUE(scan_local_changes(lib_.library(), 30).ok());
  EXPECT_TRUE(pending().empty()) << "no deletion for a book this device never had";
  EXPECT_EQ(*count_waiting_books(lib_.library()), 1u) << "the pass reports it";
  // Once another device gives it a title it is made here.
  EXPECT_TRUE(apply({}, {book_item("b9", {{"title", {Json("Found"), 40}}})}, 2, 50));
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE uuid = 'b9'"), 1);
  EXPECT_EQ(*count_waiting_books(lib_.library()), 0u);
  // And a book removed here still sends its removal.
  run("DELETE FROM books");
  ASSERT_TRUE(scan_local_changes(lib_.library(), 60).ok());
  std::vector<Item> next = pending();
  ASSERT_EQ(next.size(), 1u);
  // The same missing row now does mean a removal, because the book once existed here. The scan has
  // to tell the two apart.
  EXPECT_TRUE(next[0].fields.contains("deleted"));
  EXPECT_EQ(*count_waiting_books(lib_.library()), 0u) << "a book removed here waits for nothing";
}

TEST_F(SyncExchangeTest, ACollectionWhoseNameHasNotComeYetStaysPendingInsteadOfReadingAsDeleted) {
  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("Member")});
  ASSERT_TRUE(scan_local_changes(lib_.library(), 10).ok());
  apply(pending(), {}, 1, 20);
  // A field named m: and a book's uuid says that the book is a member. Without a name there is
  // nothing to show, so the entry waits in the log and no collection is made.
  Item members{"collection", "c1", {{"m:b1", {Json(true), 30}}}};
  EXPECT_TRUE(apply({}, {members}, 2, 40));
  EXPECT_EQ(count("SELECT COUNT(*) FROM collections"), 0);
  // An edit between two answers makes the next step scan the library.
  run("UPDATE books SET starred = 1");
  ASSERT_TRUE(scan_local_changes(lib_.library(), 50).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE kind = 'collection' AND fields LIKE '%deleted%'"), 0)
      << "no deletion for a collection this device never had";
  for (const Item& item : pending()) EXPECT_NE(item.kind, "collection");
  // Its name comes with the next answer: the collection is made with its member.
  EXPECT_TRUE(apply({}, {Item{"collection", "c1", {{"name", {Json("Shelf"), 30}}}}}, 3, 60));
  EXPECT_EQ(text("SELECT name FROM collections WHERE uuid = 'c1'"), "Shelf");
  // The membership arrived one answer before the name, so it must have been kept in the log to be
  // put in place now.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books"), 1);
  // And a collection deleted here still sends its deletion.
  run("DELETE FROM collections");
  ASSERT_TRUE(scan_local_changes(lib_.library(), 70).ok());
  std::vector<Item> next = pending();
  auto sent = std::find_if(next.begin(), next.end(), [](const Item& item) { return item.kind == "collection"; });
  ASSERT_NE(sent, next.end());
  EXPECT_EQ(sent->key, "c1");
  EXPECT_TRUE(sent->fields.contains("deleted"));
}

// What an applied answer tells a window showing the library to read again, answer after
// answer over one library: the books by uuid, and the collections or the series marks only
// when they changed as the window lists them.
TEST_F(SyncExchangeTest, AnAnswerNamesWhatTheWindowReadsAgain) {
  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("First")});
  test::insert_book(lib_.library(), {.uuid = "b2", .metadata = titled("Second")});
  ASSERT_TRUE(scan_local_changes(lib_.library(), 10).ok());
  apply(pending(), {}, 1, 20);
  struct Row {
    const char* what;
    std::vector<Item> received;
    ChangedBooks expected;
  };
  // The rows build on each other and must stay in this order. The first collection names b3 before
  // it exists, so when b3 comes the collection gains a member and must be listed again, and
  // removing b3 changes it once more. New titles of members do not. The expected values are the
  // uuids, every, collections and series_marks, in that order.
  const Row rows[] = {
      {"a collection made with a member here and one not yet here",
       {Item{"collection",
             "c1",
             {{"name", {Json("Shelf"), 30}}, {"m:b1", {Json(true), 30}}, {"m:b3", {Json(true), 30}}}}},
       {{}, false, true, false}},
      {"a retitled book leaves the collections as listed",
       {book_item("b2", {{"title", {Json("Retitled"), 40}}})},
       {{"b2"}, false, false, false}},
      {"a retitled member too", {book_item("b1", {{"title", {Json("Retitled"), 50}}})}, {{"b1"}, false, false, false}},
      {"the book the collection names comes",
       {book_item("b3", {{"title", {Json("Third"), 60}}})},
       {{"b3"}, false, true, false}},
      {"a member removed elsewhere", {book_item("b3", {{"deleted", {Json(true), 70}}})}, {{"b3"}, false, true, false}},
      {"a book merged into another: both are named, the one it went into gained its fields",
       {book_item("b2", {{"into", {Json("b1"), 75}}})},
       {{"b2", "b1"}, false, false, false}},
      {"a series mark",
       {Item{"series", "dune", {{"name", {Json("Dune"), 80}}, {"starred", {Json(true), 80}}}}},
       {{}, false, false, true}},
      {"a collection renamed",
       {Item{"collection", "c1", {{"name", {Json("Shelf two"), 90}}}}},
       {{}, false, true, false}},
  };
  std::int64_t cursor = 2;
  for (const Row& row : rows) {
    // Each answer starts with a new held log and a new list of changes, so what is reported
    // belongs to that answer alone.
    HeldLog held;
    ChangedBooks books;
    auto applied = apply_answer(lib_.library(), {}, row.received, cursor, cursor * 100, held, books);
    ++cursor;
    ASSERT_TRUE(applied.ok()) << row.what << ": " << applied.error().display();
    EXPECT_TRUE(*applied) << row.what;
    EXPECT_EQ(books.uuids, row.expected.uuids) << row.what;
    EXPECT_EQ(books.every, row.expected.every) << row.what;
    EXPECT_EQ(books.collections, row.expected.collections) << row.what;
    EXPECT_EQ(books.series_marks, row.expected.series_marks) << row.what;
  }
  EXPECT_EQ(text("SELECT name FROM collections"), "Shelf two");
  // The collection ends with b1 as its only member: b3 came and was removed again, and the merge
  // of b2 added nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM collection_books"), 1);
}

TEST_F(SyncExchangeTest, MergesInACircleAreBrokenAtOneLinkAndTheExchangeGoesOn) {
  auto into = [](std::string kind, std::string key, std::string target, std::int64_t stamp = 100) {
    return Item{std::move(kind), std::move(key), {{"into", {Json(std::move(target)), stamp}}}};
  };
  auto titled_item = [](std::string key, std::string title) {
    return book_item(std::move(key), {{"title", {Json(std::move(title)), 90}}});
  };
  auto named = [](std::string key, std::string name) {
    return Item{"collection", std::move(key), {{"name", {Json(std::move(name)), 90}}}};
  };
  struct Case {
    const char* what;
    std::vector<Item> received;
    std::string books;        // the uuids of the books left, in order
    std::string collections;  // the uuids of the collections left
    std::string stays;        // the entry whose link is set aside
  };
  // In each circle the entry with the largest key stays and the others go into it. In the fourth
  // case a0 goes to a9, a9 to a8, and a8 and a7 point at each other; a9 is the largest key but
  // lies outside the circle, so a8 stays. Choosing by key makes the result independent of the
  // order in which the links arrive.
  const Case cases[] = {
      {"two books into each other",
       {titled_item("a1", "A"), titled_item("a2", "B"), into("book", "a1", "a2"), into("book", "a2", "a1")},
       "a2",
       "",
       "a2"},
      {"a book into itself", {titled_item("a3", "C"), into("book", "a3", "a3")}, "a3", "", "a3"},
      {"three books round, the smallest key last in the answer",
       {titled_item("a6", "F"), titled_item("a4", "D"), titled_item("a5", "E"), into("book", "a5", "a6"),
        into("book", "a6", "a4"), into("book", "a4", "a5")},
       "a6",
       "",
       "a6"},
      {"a circle behind a chain",
       {titled_item("a7", "G"), titled_item("a8", "H"), titled_item("a9", "I"), into("book", "a0", "a9"),
        into("book", "a9", "a8"), into("book", "a8", "a7"), into("book", "a7", "a8")},
       "a8",
       "",
       "a8"},
      {"two collections",
       {named("c1", "One"), named("c2", "Two"), into("collection", "c1", "c2"), into("collection", "c2", "c1")},
       "",
       "c2",
       "c2"},
      {"three collections",
       {named("c3", "Three"), named("c4", "Four"), named("c5", "Five"), into("collection", "c3", "c4"),
        into("collection", "c4", "c5"), into("collection", "c5", "c3")},
       "",
       "c5",
       "c5"},
  };
  std::int64_t cursor = 0;
  for (const Case& c : cases) {
    // The settings go too, so the cursor check below can only be met by the answer just applied.
    run("DELETE FROM books; DELETE FROM collections; DELETE FROM sync_items; DELETE FROM sync_meta");
    EXPECT_TRUE(apply({}, c.received, ++cursor, 200)) << c.what;
    EXPECT_EQ(text("SELECT COALESCE(group_concat(uuid), '') FROM (SELECT uuid FROM books ORDER BY uuid)"), c.books)
        << c.what;
    EXPECT_EQ(text("SELECT COALESCE(group_concat(uuid), '') FROM (SELECT uuid FROM collections ORDER BY uuid)"),
              c.collections)
        << c.what;
    // The cursor must move on even when the answer holds a circle; otherwise the same answer would
    // be asked for again and again.
    EXPECT_EQ(text("SELECT value FROM sync_meta WHERE name = 'cursor'"), std::to_string(cursor)) << c.what;
    std::string kind = c.stays.starts_with("a") ? "book" : "collection";
    // The link's target becomes null but its stamp of 100 stays. The same link arriving again at
    // 100 is then no newer and changes nothing, while a merge stamped 600 can still win.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE kind = '" + kind + "' AND key = '" + c.stays +
                    "' AND fields LIKE '%\"into\":[null,100]%'"),
              1)
        << c.what;
    for (const Item& item : pending())
      EXPECT_FALSE(item.fields.contains("into")) << c.what << ": the set-aside link is not sent";

    // The same links again change nothing; later answers apply.
    EXPECT_FALSE(apply({}, c.received, ++cursor, 300)) << c.what;
    std::string key = c.stays;
    Item later = kind == "book" ? titled_item(key, "Later") : named(key, "Later");
    // The item has exactly one field, its title or name. Raising its stamp from 90 to 400 makes it
    // newer than the one already applied.
    later.fields.begin()->second.stamp = 400;
    EXPECT_TRUE(apply({}, {later}, ++cursor, 500)) << c.what;
    std::string table = kind == "book" ? "books" : "collections";
    std::string column = kind == "book" ? "json_extract(metadata, '$.title')" : "name";
    EXPECT_EQ(text("SELECT " + column + " FROM " + table + " WHERE uuid = '" + key + "'"), "Later") << c.what;
  }
  // A newer merge of the entry that stayed itself still wins over the set-aside link.
  EXPECT_TRUE(apply({}, {named("c6", "Six"), into("collection", "c5", "c6", 600)}, ++cursor, 700));
  EXPECT_EQ(text("SELECT group_concat(uuid) FROM collections"), "c6");

  // A long chain without a circle ends where it ends.
  std::vector<Item> chain;
  // Makes 49 links, from b1 to b2 up to b49 to b50, and only b50 has a title. Following them must
  // go the whole way: a limit on the number of steps that was too small would take this chain for
  // a circle.
  for (int i = 1; i < 50; ++i) chain.push_back(into("book", "b" + std::to_string(i), "b" + std::to_string(i + 1)));
  chain.push_back(book_item("b50", {{"title", {Json("End"), 100}}}));
  EXPECT_TRUE(apply({}, chain, ++cursor, 800));
  EXPECT_EQ(text("SELECT uuid FROM books WHERE uuid LIKE 'b%'"), "b50");
}

TEST_F(SyncExchangeTest, EveryFirstSyncTakesAFreshSafetyCopy) {
  test::insert_book(lib_.library(), {.uuid = "b1", .metadata = titled("First")});
  ASSERT_TRUE(snapshot_before_first_sync(lib_.library()).ok());
  fs::path copy = lib_ / "kesta-before-sync.db";
  ASSERT_TRUE(fs::is_regular_file(copy));
  // Opens the copy as a database of its own, which also shows that it is complete and readable. A
  // copy that cannot be opened counts as -1 and so never matches an expected number.
  auto size_of_books = [&](const fs::path& path) {
    auto opened = db::Connection::open(path.string());
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? opened->query_value<std::int64_t>("SELECT COUNT(*) FROM books")->value_or(-1) : -1;
  };
  EXPECT_EQ(size_of_books(copy), 1);
  test::insert_book(lib_.library(), {.uuid = "b2", .metadata = titled("Second")});
  ASSERT_TRUE(snapshot_before_first_sync(lib_.library()).ok());
  EXPECT_EQ(size_of_books(copy), 2) << "joining a new account copies the library as it is now";
  // Files whose names continue the copy's name with a dash, such as the journal files SQLite keeps
  // beside a database, must not be left in the library folder.
  for (const auto& entry : fs::directory_iterator(lib_.folder()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("kesta-before-sync.db-")) << entry.path();

  // A folder now has the copy's name, so no file can be written there. The call must still
  // succeed, or this alone would keep sync from starting.
  fs::remove(copy);
  fs::create_directory(copy);
  EXPECT_TRUE(snapshot_before_first_sync(lib_.library()).ok()) << "a folder in the way is left alone";
}

TEST_F(SyncExchangeTest, UploadCandidatesAndMarks) {
  auto add = [&](std::string uuid, std::string content) {
    std::int64_t id = test::insert_book(lib_.library(), {.uuid = uuid, .metadata = titled(uuid)});
    test::add_stored_file(lib_, id, content);
    return id;
  };
  // The largest file is added first and the other two have the same size, so the order found must
  // come from sorting: size first, then SHA-256 where sizes are equal.
  add("b1", std::string(30, 'a'));
  add("b2", std::string(10, 'b'));
  add("b3", std::string(10, 'c'));
  ASSERT_TRUE(scan_local_changes(lib_.library(), 100).ok());
  auto found = upload_candidates(lib_.library());
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->candidates.size(), 3u);
  EXPECT_EQ(found->candidates[0].size, 10u);
  EXPECT_LT(found->candidates[0].sha256, found->candidates[1].sha256);
  EXPECT_EQ(found->candidates[2].size, 30u);
  std::string first = found->candidates[0].sha256;
  ASSERT_TRUE(mark_uploaded(lib_.library(), {first}, 200).ok());
  EXPECT_EQ(upload_candidates(lib_.library())->candidates.size(), 2u);
  ASSERT_TRUE(mark_uploaded(lib_.library(), {first}, 300).ok());
  // The mark is a field named u: and the hash, and it must still carry 200 after the second call
  // at 300. A new stamp would make the entry dirty and send it again for nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE fields LIKE '%\"u:" + first + "\":[true,200]%'"), 1)
      << "marking twice changes nothing";
}

// The uploads of a pass mark files through the held log, which keeps its answers up to
// date rather than reading them again: after every mark they equal what a fresh read of
// the library gives.
TEST_F(SyncHeldLogTest, MarksThroughTheHeldLogKeepItsAnswersAsAFreshReadGivesThem) {
  // Fills each file with the last character of the uuid, so b1 gets ten times the digit 1 and no
  // two books have the same content or hash.
  auto add = [&](std::string uuid, std::size_t size, std::optional<std::string> cover = std::nullopt) {
    std::int64_t id = test::insert_book(lib_.library(), {.uuid = uuid, .metadata = titled(uuid), .cover_path = cover});
    test::add_stored_file(lib_, id, std::string(size, uuid.back()));
  };
  // Covers stored under their SHA-256, as the library stores them.
  const std::string cover_two = "covers/" + sha256_hex(std::string(40, 'x')) + ".jpg";
  const std::string cover_three = "covers/" + sha256_hex(std::string(50, 'y')) + ".jpg";
  add("b1", 10);
  add("b2", 20, cover_two);
  add("b3", 30, cover_three);
  add("b4", 35, cover_two);  // the same cover file as b2's
  write_file(lib_ / cover_two, std::string(40, 'x'));
  write_file(lib_ / cover_three, std::string(50, 'y'));
  pass();
  pass();
  auto shas = [](const std::vector<UploadCandidate>& candidates) {
    std::vector<std::string> out;
    for (const UploadCandidate& candidate : candidates) out.push_back(candidate.sha256);
    return out;
  };
  auto paths = [](const std::vector<CoverCandidate>& covers) {
    std::vector<std::string> out;
    for (const CoverCandidate& cover : covers) out.push_back(cover.sha256 + " " + cover.path.string());
    return out;
  };
  // The account holds nothing yet, so the four files and two different covers all wait. The limit
  // of 2 cuts the list but not the waiting count, which stays 6.
  auto batch = upload_batch(lib_.library(), held_, {}, 2, true);
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  ASSERT_EQ(batch->waiting, 6u);
  ASSERT_EQ(batch->first.size(), 2u);
  // Sizes rise from 10 to 50, so the indexes are fixed: 0 to 3 are the files of 10, 20, 30 and 35
  // bytes, 4 is the shared cover of 40 and 5 the cover of 50. The file at 3 is never marked and is
  // what remains at the end.
  const std::vector<std::string> all = shas(upload_candidates(lib_.library())->candidates);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(shas(batch->first), (std::vector<std::string>(all.begin(), all.begin() + 2)));

  // Marked one at a time, then two together, as the file exchange marks them.
  std::int64_t time = 5'000;
  std::size_t covers_seen = 0;
  // The marks come out of order and once in a pair, so an entry is taken from the front, the end
  // and the middle of the held list. The clock gives them 5,001 to 5,004, which is why the last
  // one, for index 1, is looked for with 5,004.
  for (std::vector<std::string> marked : {std::vector<std::string>{all[0]}, {all[4]}, {all[5], all[2]}, {all[1]}}) {
    ASSERT_TRUE(mark_uploaded(lib_.library(), marked, ++time, held_).ok());
    // The covers the account holds are missing on disk for a moment, so they show.
    fs::rename(lib_ / cover_two, lib_ / "two.away");
    fs::rename(lib_ / cover_three, lib_ / "three.away");
    auto held_covers = cover_candidates(lib_.library(), held_);
    auto fresh_covers = cover_candidates(lib_.library());
    // The covers are put back before anything is asserted, so the upload lists read next find them
    // on disk.
    fs::rename(lib_ / "two.away", lib_ / cover_two);
    fs::rename(lib_ / "three.away", lib_ / cover_three);
    ASSERT_TRUE(held_covers.ok() && fresh_covers.ok());
    EXPECT_EQ(paths(*held_covers), paths(*fresh_covers)) << "after marking " << marked[0];
    covers_seen = std::max(covers_seen, fresh_covers->size());
    auto fresh = upload_candidates(lib_.library());
    auto held_list = upload_candidates(lib_.library(), held_);
    // The hash passed here is left out of the batch, as it would be for a file that is not to be
    // tried again. The expected list drops it too, and the waiting count must not include it.
    auto left = upload_batch(lib_.library(), held_, {all[3]}, 10, false);
    ASSERT_TRUE(fresh.ok() && held_list.ok() && left.ok());
    EXPECT_EQ(shas(held_list->candidates), shas(fresh->candidates)) << "after marking " << marked[0];
    std::vector<std::string> expected = shas(fresh->candidates);
    std::erase(expected, all[3]);
    EXPECT_EQ(shas(left->first), expected) << "after marking " << marked[0];
    EXPECT_EQ(left->waiting, expected.size());
  }
  EXPECT_EQ(covers_seen, 2u) << "both covers came to be held by the account";
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE fields LIKE '%\"u:" + all[1] + "\":[true,5004]%'"), 1);

  // A file missing on disk when the pass listed the uploads is looked for again at the
  // next pass, not at every upload.
  std::int64_t id = test::insert_book(lib_.library(), {.uuid = "b5", .metadata = titled("b5")});
  test::add_stored_file(lib_, id, std::string(5, '5'));
  pass();
  const fs::path five = lib_ / text("SELECT path FROM files WHERE book_id = " + std::to_string(id));
  fs::rename(five, lib_ / "five.away");
  // The last argument says whether a new pass begins and the disk is looked at again. The new file
  // is away during this call, so only the 35-byte file waits. With false the count stays 1
  // although the file is back; with true it becomes 2, and the 5-byte file comes first as the
  // smallest.
  auto listed = upload_batch(lib_.library(), held_, {}, 10, true);
  fs::rename(lib_ / "five.away", five);
  auto same_pass = upload_batch(lib_.library(), held_, {}, 10, false);
  auto next_pass = upload_batch(lib_.library(), held_, {}, 10, true);
  ASSERT_TRUE(listed.ok() && same_pass.ok() && next_pass.ok());
  EXPECT_EQ(listed->waiting, 1u) << all[3] << " alone";
  EXPECT_EQ(same_pass->waiting, 1u);
  ASSERT_EQ(next_pass->waiting, 2u);
  EXPECT_EQ(next_pass->first.front().size, 5u);
}

TEST_F(SyncHeldLogTest, OneBatchMarksEachBooksOwnFilesAndCover) {
  auto add = [&](std::string uuid, std::size_t size, std::optional<std::string> cover = std::nullopt) {
    std::int64_t id = test::insert_book(lib_.library(), {.uuid = uuid, .metadata = titled(uuid), .cover_path = cover});
    test::add_stored_file(lib_, id, std::string(size, uuid.back()));
  };
  add("b1", 10);
  add("b2", 20);
  add("b3", 30, "covers/b3.jpg");
  write_file(lib_ / "covers/b3.jpg", std::string(40, 'x'));
  ASSERT_TRUE(scan_local_changes(lib_.library(), 100).ok());
  auto sizes = [&] {
    std::vector<std::uintmax_t> out;
    auto found = upload_candidates(lib_.library());
    EXPECT_TRUE(found.ok());
    if (found.ok())
      for (const UploadCandidate& candidate : found->candidates) out.push_back(candidate.size);
    return out;
  };
  auto before = upload_candidates(lib_.library());
  ASSERT_TRUE(before.ok());
  // With sizes of 10, 20, 30 and 40 the positions are known: the first is the file of b1 and the
  // last the cover of b3.
  ASSERT_EQ(sizes(), (std::vector<std::uintmax_t>{10, 20, 30, 40}));
  // b1's file and b3's cover, beside a file no book names.
  std::vector<std::string> batch{before->candidates[0].sha256, before->candidates[3].sha256, std::string(64, '0')};
  ASSERT_TRUE(mark_uploaded(lib_.library(), batch, 200).ok());
  // The file of b3 still waits although its cover was marked in the same call, so a mark applies
  // to one hash and not to the whole book. The hash no book names neither fails the call nor
  // leaves a mark in the log.
  EXPECT_EQ(sizes(), (std::vector<std::uintmax_t>{20, 30}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_items WHERE fields LIKE '%\"u:" + std::string(64, '0') + "\"%'"), 0);
}

}  // namespace
}  // namespace kesta::sync
