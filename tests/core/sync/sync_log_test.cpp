/*
 * Checks the sync log at two levels: its storage as rows of the `sync_items` table, and the rules
 * it keeps in memory. The storage tests plant rows by raw SQL in a freshly opened library, load
 * them into a log, stamp fields and save, then read the column texts back to see which rows were
 * written. The in-memory tests build logs with `log_entry` and `stamp_field`, and check the rising
 * stamps, JSON comparison, merge links and the breaking of circles. Two randomized tests with
 * fixed seeds compare a shortcut with a plain walk over the whole log.
 */
#include "core/sync/sync_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "core/store/library.h"
#include "core/sync/sync_meta_values.h"
#include "tests/support/temp_folder.h"

namespace kesta::sync {
namespace {

class SyncLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_library(folder_.path());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    library_.emplace(std::move(opened).value());
  }

  // Writes the column texts as given, past the log's own writer, so a test can store repeated
  // names or broken JSON. A failed assertion here ends only this helper, not the calling test.
  void put_row(std::string_view kind, std::string_view key, std::string_view fields, std::string_view dirty) {
    auto done = library_->conn.execute("INSERT INTO sync_items (kind, key, fields, dirty) VALUES (?1, ?2, ?3, ?4)",
                                       kind, key, fields, dirty);
    ASSERT_TRUE(done.ok()) << done.error().display();
  }

  std::string row_text(std::string_view kind, std::string_view key, std::string_view column) {
    // A column name cannot be a bound parameter, so it is spliced into the SQL; pass only fixed
    // column names.
    std::string sql = "SELECT " + std::string(column) + " FROM sync_items WHERE kind = ?1 AND key = ?2";
    auto value = library_->conn.query_value<std::string>(sql, kind, key);
    EXPECT_TRUE(value.ok());
    return value->value_or("<no row>");
  }

  // Declared before the library because members are destroyed in reverse order: the library goes
  // first, while its folder object still exists.
  test::TempFolder folder_;
  std::optional<Library> library_;
};

TEST_F(SyncLogTest, LoadsKnownKindsSkipsOthersAndSavesOnlyTouchedEntries) {
  put_row("book", "b1", R"({"title":["T",5],"starred":[true,7]})", R"(["starred","starred"])");
  put_row("collection", "c1", "{}", "[]");
  // Neither text would parse, so a successful load shows that rows of an unknown kind are skipped
  // before their texts are read.
  put_row("other", "x", "not json at all", "nor this");

  auto log = load_sync_log(*library_);
  ASSERT_TRUE(log.ok()) << log.error().display();
  ASSERT_EQ(log->entries.size(), 2u);
  const LogEntry* book = find_entry(*log, "book", "b1");
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->fields.at("title").stamp, 5);
  EXPECT_EQ(book->dirty, (DirtyNames{"starred"}));  // a repeated name counts once
  EXPECT_FALSE(book->touched);
  const LogEntry* collection = find_entry(*log, "collection", "c1");
  ASSERT_NE(collection, nullptr);
  EXPECT_TRUE(collection->fields.empty());
  EXPECT_EQ(log->folder, library_->folder);

  // Saving untouched entries writes nothing: the original texts stay as they were.
  ASSERT_TRUE(save_sync_log(*log, *library_).ok());
  // The repeated name is the telltale: a rewritten row would list "starred" once, as the save
  // further down does.
  EXPECT_EQ(row_text("book", "b1", "dirty"), R"(["starred","starred"])");

  // One stamp on the book rewrites both of its columns, with field names and dirty names in name
  // order. The collection and the row of the unknown kind keep their texts.
  stamp_field(log_entry(*log, "book", "b1"), "rating", Json(4), 9);
  ASSERT_TRUE(save_sync_log(*log, *library_).ok());
  EXPECT_EQ(row_text("book", "b1", "fields"), R"({"rating":[4,9],"starred":[true,7],"title":["T",5]})");
  EXPECT_EQ(row_text("book", "b1", "dirty"), R"(["rating","starred"])");
  EXPECT_EQ(row_text("collection", "c1", "fields"), "{}");
  EXPECT_EQ(row_text("other", "x", "fields"), "not json at all");
}

TEST_F(SyncLogTest, BrokenRowsFailTheWholeLoad) {
  const char* broken_fields[] = {
      R"({"a":[1,5.0]})",                  // a stamp with a fraction
      R"({"a":[1]})",                      // one element
      R"({"a":[1,2,3]})",                  // three elements
      R"({"a":[1,9223372036854775808]})",  // beyond signed 64 bits
      R"([])",                             // not an object
      R"({"a":[1,2]} x)",                  // something after the object
  };
  for (const char* fields : broken_fields) {
    // Each broken text stands alone in the table, so a failed load can only come from that row.
    ASSERT_TRUE(library_->conn.execute_batch("DELETE FROM sync_items").ok());
    put_row("series", "s", fields, "[]");
    auto log = load_sync_log(*library_);
    ASSERT_FALSE(log.ok()) << fields;
    EXPECT_EQ(log.error().kind, CoreError::Kind::Json) << fields;
    EXPECT_TRUE(log.error().display().starts_with("json error: ")) << log.error().display();
  }
  ASSERT_TRUE(library_->conn.execute_batch("DELETE FROM sync_items").ok());
  // Here the dirty column is broken too: its list holds a number where a name belongs.
  put_row("book", "b", " {\"a\":[1,-3]} ", "[1]");
  EXPECT_FALSE(load_sync_log(*library_).ok());
}

TEST(SyncLogFields, StampRuleKeepsStampsRising) {
  LogEntry entry;
  stamp_field(entry, "new", Json("x"), 1000);
  EXPECT_EQ(entry.fields.at("new").stamp, 1000);
  // Placed directly in the map, this field gets a stamp without becoming dirty; only the
  // `stamp_field` call after it adds the name.
  entry.fields["ahead"] = Stamped{Json(1), 2000};
  stamp_field(entry, "ahead", Json(1), 1000);  // equal value still stamps
  // The clock value 1000 lies behind the stored 2000, so the new stamp is the old one plus one,
  // 2001. In the "behind" case the clock is ahead of the stored 1000, and 2000 is taken as it is.
  EXPECT_EQ(entry.fields.at("ahead").stamp, 2001);
  entry.fields["behind"] = Stamped{Json(1), 1000};
  stamp_field(entry, "behind", Json(2), 2000);
  EXPECT_EQ(entry.fields.at("behind").stamp, 2000);
  EXPECT_EQ(entry.dirty, (DirtyNames{"ahead", "behind", "new"}));
  EXPECT_TRUE(entry.touched);
}

TEST(SyncLogFields, JsonEqualKeepsNumberKindsApart) {
  // Dereferences the result unchecked, so it is meant only for texts that parse.
  auto parse = [](std::string_view text) { return *read_json(text); };
  EXPECT_FALSE(json_equal(parse("1"), parse("1.0")));
  EXPECT_TRUE(json_equal(parse("1"), Json(std::int64_t{1})));  // however the integer was made
  EXPECT_TRUE(json_equal(parse("-1"), Json(-1)));
  EXPECT_TRUE(json_equal(parse(R"({"a":1,"b":[true,null]})"), parse(R"({"b":[true,null],"a":1})")));
  EXPECT_FALSE(json_equal(parse("[]"), parse("{}")));
  // All members of the first object match in the second, so the comparison must also notice the
  // extra member.
  EXPECT_FALSE(json_equal(parse(R"({"a":1})"), parse(R"({"a":1,"b":2})")));
  EXPECT_FALSE(json_equal(parse("\"1\""), parse("1")));
}

TEST(SyncLogFields, LiveBooksAndMergeChains) {
  auto fields = [](std::string_view text) { return *parse_log_fields(text); };
  EXPECT_TRUE(is_live_book(fields(R"({"into":[null,1],"deleted":[false,1]})")));
  // An empty string still counts as a merge link; only null, or no "into" field at all, leaves the
  // book unmerged.
  EXPECT_FALSE(is_live_book(fields(R"({"into":["",1]})")));
  // Only the JSON value true marks a deletion; the number 1 does not.
  EXPECT_TRUE(is_live_book(fields(R"({"deleted":[1,1]})")));
  EXPECT_FALSE(is_live_book(fields(R"({"deleted":[true,1]})")));
  EXPECT_TRUE(is_live_book({}));

  SyncLog log;
  // Builds the chain k0 -> k1 -> ... -> k40. Entries exist for k0 to k39 only.
  for (int i = 0; i < 40; ++i)
    stamp_field(log_entry(log, "book", "k" + std::to_string(i)), "into", Json("k" + std::to_string(i + 1)), 1);
  EXPECT_EQ(merge_target(log, "book", "k0"), "k40");  // ends at a key without an entry
  EXPECT_EQ(merge_target(log, "book", "k37"), "k40");
  // Closes a circle of 21 keys, k20 to k40, with k0 to k19 as a chain leading in. From then on a
  // walk from any of these keys finds no end, and `merge_target` answers with the key it was
  // given.
  stamp_field(log_entry(log, "book", "k40"), "into", Json("k20"), 1);
  EXPECT_EQ(merge_target(log, "book", "k0"), "k0") << "a circle has no end";
  EXPECT_EQ(merge_target(log, "book", "k30"), "k30");
  // The circle k20 .. k40 is broken at the link that leads back to its smallest key.
  EXPECT_EQ(break_merge_circles(log), (std::vector<LogKey>{{"book", "k40"}}));
  EXPECT_EQ(find_field(find_entry(log, "book", "k40")->fields, "into")->value, Json(nullptr));
  // Breaking sets the link to null but leaves its stamp alone, unlike a change made through
  // `stamp_field`.
  EXPECT_EQ(find_field(find_entry(log, "book", "k40")->fields, "into")->stamp, 1);
  EXPECT_EQ(merge_target(log, "book", "k0"), "k40");
  EXPECT_EQ(merge_target(log, "book", "k30"), "k40");
  EXPECT_TRUE(break_merge_circles(log).empty());
  EXPECT_EQ(merge_target(log, "book", "alone"), "alone");
  EXPECT_EQ(find_entry(log, "book", "alone"), nullptr);  // looking creates nothing
  // Creating an entry does not mark it touched; a stamp does.
  log_entry(log, "book", "fresh");
  EXPECT_FALSE(find_entry(log, "book", "fresh")->touched);
}

TEST(SyncLogFields, EveryDeviceBreaksACircleAtTheSameLink) {
  // The circle m2 -> m3 -> m4 -> m2, alone or with a chain from m0 leading into it, and
  // a circle of collections beside one of books with the same keys.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;
    // Lists the book links only; the expected collection links are derived from them below.
    std::vector<LogKey> broken;
  };
  const Case cases[] = {
      {"alone", {{"m2", "m3"}, {"m3", "m4"}, {"m4", "m2"}}, {{"book", "m4"}}},
      {"behind a chain", {{"m0", "m3"}, {"m2", "m3"}, {"m3", "m4"}, {"m4", "m2"}}, {{"book", "m4"}}},
      {"behind a longer chain",
       {{"m9", "m0"}, {"m0", "m4"}, {"m2", "m3"}, {"m3", "m4"}, {"m4", "m2"}},
       {{"book", "m4"}}},
      {"into itself", {{"m5", "m5"}}, {{"book", "m5"}}},
  };
  for (const Case& c : cases) {
    SyncLog log;
    for (const auto& [key, target] : c.links) {
      stamp_field(log_entry(log, "book", key), "into", Json(target), 7);
      // The same keys and links under both kinds: a walk that mixed up the kinds would report
      // wrong links.
      stamp_field(log_entry(log, "collection", key), "into", Json(target), 7);
    }
    std::vector<LogKey> expected = c.broken;
    for (const LogKey& key : c.broken) expected.emplace_back("collection", key.second);
    EXPECT_EQ(break_merge_circles(log), expected) << c.what;
    for (const auto& [key, target] : c.links) {
      // With its link cut, the broken key is the end of every chain in the case: m9 -> m0 -> m4
      // stops at m4, and so does m2 -> m3 -> m4.
      EXPECT_EQ(merge_target(log, "book", key), c.broken[0].second) << c.what << " " << key;
      EXPECT_EQ(merge_target(log, "collection", key), c.broken[0].second) << c.what << " " << key;
    }
  }
}

TEST(SyncLogFields, WalksFromTheChangedLinksBreakTheSameCirclesAsTheWalkOverEveryEntry) {
  // Rounds of random links among 30 books and 30 collections, from a log without a
  // circle: a few entries change their link (to another key, to none, or to a key
  // without an entry), then both walks run on copies of the log.
  std::mt19937 random(11);
  // The range is inclusive: sources come from k0 to k29 and targets from k0 to k31, so k30 and k31
  // never get an entry and serve as dead ends.
  auto key = [&](int range) { return "k" + std::to_string(std::uniform_int_distribution<int>(0, range)(random)); };
  auto links = [](const SyncLog& log) {
    std::vector<std::pair<LogKey, Json>> found;
    for (const auto& [id, entry] : log.entries)
      if (const Stamped* into = find_field(entry.fields, "into")) found.emplace_back(id, into->value);
    return found;
  };
  SyncLog log;
  std::int64_t stamp = 1;
  int circles = 0;
  // The log carries over from round to round with its circles broken. That is what the shorter
  // walk needs: any new circle must pass through a link changed in this round. The list of changes
  // may name a key twice.
  for (int round = 0; round < 400; ++round) {
    std::vector<LogKey> changed;
    const int count = std::uniform_int_distribution<int>(1, 4)(random);
    for (int i = 0; i < count; ++i) {
      const std::string kind(random() % 2 ? kKindBook : kKindCollection);
      const std::string from = key(29);
      Json target = random() % 5 == 0 ? Json(nullptr) : Json(key(31));
      stamp_field(log_entry(log, kind, from), "into", target, ++stamp);
      changed.emplace_back(kind, from);
    }
    // The full walk gets a copy because both calls alter the log they are given, and each must
    // start from the same links.
    SyncLog whole = log;
    std::vector<LogKey> expected = break_merge_circles(whole);
    std::vector<LogKey> broken = break_merge_circles(log, changed);
    circles += static_cast<int>(expected.size());
    // Sorted because only the set of broken links has to agree, not the order in which the two
    // walks find them.
    std::sort(expected.begin(), expected.end());
    std::sort(broken.begin(), broken.end());
    ASSERT_EQ(broken, expected) << "round " << round;
    ASSERT_EQ(links(log), links(whole)) << "round " << round;
  }
  // Guards against an empty success: without enough circles the comparisons above would prove
  // little.
  EXPECT_GT(circles, 40);  // the rounds did make circles, several at once too
}

TEST(SyncLogFields, ValuesAreKeptWithMembersInNameOrder) {
  LogEntry entry;
  stamp_field(entry, "cover", *read_json(R"({"sha":"ab","ext":"jpg"})"), -5);
  EXPECT_EQ(log_fields_text(entry.fields), R"({"cover":[{"ext":"jpg","sha":"ab"},-5]})");
  EXPECT_EQ(dirty_names_text({}), "[]");
}

TEST_F(SyncLogTest, KeepIsOnlyTheExactYes) {
  // Nothing has been written yet, so a missing value reads as no.
  EXPECT_FALSE(*read_keep(*library_));
  for (std::string_view value : {"YES", "yes ", "no"}) {
    ASSERT_TRUE(write_sync_meta_value(*library_, "keep", value).ok());
    EXPECT_FALSE(*read_keep(*library_)) << value;
  }
  ASSERT_TRUE(write_sync_meta_value(*library_, "keep", "yes").ok());
  EXPECT_TRUE(*read_keep(*library_));
  EXPECT_EQ(*read_sync_meta_value(*library_, "account"), std::nullopt);
}

// The log's own record of touched and dirty entries against a walk over every entry,
// through every way an entry changes: stamps, a dirty name acknowledged, writes, new
// entries, whole entries put in or assigned, and copies and moves of the log.
TEST(SyncLogChanges, TheTouchedAndDirtyEntriesAreTheOnesAWalkOverTheWholeLogFinds) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Only 80 different keys are possible, so over 3000 steps most operations meet entries that
  // already exist.
  auto key_of = [&]() { return LogKey{pick(3) == 0 ? "collection" : "book", "k" + std::to_string(pick(40))}; };
  // Dirty and touched are drawn independently, so entries also arrive in states `stamp_field`
  // would not leave, such as dirty but untouched.
  auto some_entry = [&]() {
    LogEntry entry;
    entry.fields["title"] = Stamped{Json("T"), 1};
    if (pick(2) == 0) entry.dirty.insert("title");
    entry.touched = pick(2) == 0;
    return entry;
  };
  SyncLog log;
  for (int step = 0; step < 3000; ++step) {
    // Values 6 and 7 both fall to the last branch, so the dirty entries are checked about twice as
    // often as any other operation runs.
    const int op = pick(8);
    if (op == 0) {
      auto [kind, key] = key_of();
      stamp_field(log_entry(log, kind, key), "title", Json(step), step);
    } else if (op == 1) {
      auto found = log.entries.find(key_of());
      if (found != log.entries.end() && !found->second.dirty.empty()) {
        // Changes the entry through the map's iterator, with no call that tells the log, so its
        // record must hold up under direct edits.
        found->second.dirty.erase(found->second.dirty.begin());
        found->second.touched = true;
      }
    } else if (op == 2) {
      std::set<LogKey> expected;
      for (const auto& [id, entry] : log.entries)
        if (entry.touched) expected.insert(id);
      std::vector<LogKey> taken;
      for (LogNode* node : log.entries.take_touched()) {
        // The list may include entries whose flag is no longer set, and the caller has to skip
        // them. Those that remain must be complete, free of repeats and in key order.
        if (!node->second.touched) continue;
        taken.push_back(node->first);
        node->second.touched = false;  // as a save does
      }
      ASSERT_EQ(taken, std::vector<LogKey>(expected.begin(), expected.end())) << "step " << step;
    } else if (op == 3) {
      // Overwrites the whole entry, which can turn a touched or dirty one into one that is
      // neither.
      log.entries[key_of()] = some_entry();
    } else if (op == 4) {
      log.entries.insert_or_assign(key_of(), some_entry());
    } else if (op == 5) {
      SyncLog copy = log;
      if (pick(2) == 0) {
        // The source is destroyed at the end of this branch, so the log's record must refer to its
        // own entries and not to those of the copy.
        log = copy;
      } else {
        log = std::move(copy);
      }
    } else {
      std::vector<LogKey> expected;
      for (const auto& [id, entry] : log.entries)
        if (!entry.dirty.empty()) expected.push_back(id);
      std::vector<LogKey> found;
      log.entries.for_each_dirty([&](const LogNode& node) {
        found.push_back(node.first);
        // With true returned each time, the visit has to reach every dirty entry, in the same
        // order as the plain walk.
        return true;
      });
      ASSERT_EQ(found, expected) << "step " << step;
    }
  }
}

// A save that fails part way leaves the entries it did not write touched: the next save
// writes them.
TEST_F(SyncLogTest, ASaveThatFailsPartWayLeavesTheRestForTheNextSave) {
  for (const char* key : {"b1", "b2", "b3"}) put_row("book", key, R"({"title":["T",5]})", "[]");
  auto log = load_sync_log(*library_);
  ASSERT_TRUE(log.ok()) << log.error().display();
  for (const char* key : {"b1", "b2", "b3"}) stamp_field(log_entry(*log, "book", key), "rating", Json(3), 9);
  // The trigger refuses only the update of b2. In SQLite, ABORT undoes the failing statement but
  // not earlier ones, so b1 can stay written.
  ASSERT_TRUE(library_->conn
                  .execute_batch("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON sync_items WHEN NEW.key = 'b2'"
                                 " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  EXPECT_FALSE(save_sync_log(*log, *library_).ok());
  EXPECT_EQ(row_text("book", "b1", "dirty"), R"(["rating"])");
  // b3 comes after b2 in key order, so the failed save never reached it.
  EXPECT_EQ(row_text("book", "b3", "dirty"), "[]");
  ASSERT_TRUE(library_->conn.execute_batch("DROP TRIGGER refuse").ok());
  // Nothing is stamped again in between: b2 and b3 are written only because they were still
  // touched.
  ASSERT_TRUE(save_sync_log(*log, *library_).ok());
  EXPECT_EQ(row_text("book", "b2", "dirty"), R"(["rating"])");
  EXPECT_EQ(row_text("book", "b3", "dirty"), R"(["rating"])");
  EXPECT_FALSE(find_entry(*log, "book", "b3")->touched);
}

}  // namespace
}  // namespace kesta::sync
