#include "core/sync/remote_collection.h"

#include <gtest/gtest.h>

#include "tests/support/temp_library.h"

namespace kesta::sync {
namespace {

using test::titled;

constexpr std::int64_t kNow = 1'800'000'000'000;

class SyncRemoteCollectionTest : public ::testing::Test {
 protected:
  SyncRemoteCollectionTest() {
    for (std::string uuid : {"b1", "b2", "b3"})
      test::insert_book(lib_.library(), {.uuid = uuid, .metadata = titled(uuid)});
  }
  void entry(std::string_view kind, const std::string& key, std::string_view fields_text) {
    auto fields = parse_log_fields(fields_text);
    ASSERT_TRUE(fields.ok()) << fields_text;
    log_.entries[{std::string(kind), key}] = LogEntry{*fields, {}, false};
  }
  void apply(const std::string& uuid) {
    auto applied = apply_remote_collection(log_, lib_.library(), uuid, kNow);
    ASSERT_TRUE(applied.ok()) << applied.error().display();
  }
  void apply_all() {
    for (const std::string& key : collection_item_keys(log_)) apply(key);
  }
  void local(const std::string& uuid, const std::string& name, std::vector<std::string> members = {}) {
    ASSERT_TRUE(lib_.conn()
                    .execute("INSERT INTO collections (uuid, name, name_key) VALUES (?1, ?2, lower(?2))", uuid, name)
                    .ok());
    for (const std::string& member : members)
      ASSERT_TRUE(lib_.conn()
                      .execute("INSERT INTO collection_books SELECT c.id, b.id FROM collections c, books b "
                               "WHERE c.uuid = ?1 AND b.uuid = ?2",
                               uuid, member)
                      .ok());
  }
  // "name: member member" per collection row, in uuid order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto query = lib_.conn().prepare(
        "SELECT c.uuid || '=' || c.name || ':' || COALESCE((SELECT group_concat(uuid, ' ') FROM "
        "(SELECT b.uuid FROM collection_books cb JOIN books b ON b.id = cb.book_id "
        "WHERE cb.collection_id = c.id ORDER BY b.uuid)), '') FROM collections c ORDER BY c.uuid");
    EXPECT_TRUE(query.ok());
    while (*query->step()) out.push_back(*query->get<std::string>(0));
    return out;
  }
  using Rows = std::vector<std::string>;

  test::TempLibrary lib_;
  SyncLog log_;
};

TEST_F(SyncRemoteCollectionTest, MembershipIsReplacedByTheEntrysMembers) {
  local("c1", "Shelf", {"b1", "b3"});
  entry("collection", "c1",
        R"({"m:b1":[false,1],"m:b2":[true,1],"m:gone":[true,1],"m:old":[true,1],)"
        R"("name":["Shelf",1]})");
  entry("book", "old", R"({"into":["b3",1]})");
  apply_all();
  // b1 left, b2 joined, the book that is not here adds nothing, old stands for b3.
  EXPECT_EQ(rows(), Rows{"c1=Shelf:b2 b3"});
  apply_all();
  EXPECT_EQ(rows(), Rows{"c1=Shelf:b2 b3"});

  // A name that changed only in case is taken; its key stays.
  entry("collection", "c1", R"({"m:b2":[true,1],"name":["SHELF",2]})");
  apply("c1");
  EXPECT_EQ(rows(), Rows{"c1=SHELF:b2"});
  EXPECT_EQ(test::text_of(lib_.library(), "SELECT name_key FROM collections"), "shelf");

  // Without a name text nothing is created.
  entry("collection", "nameless", R"({"m:b1":[true,1]})");
  entry("collection", "number", R"({"name":[3,1]})");
  apply_all();
  EXPECT_EQ(rows(), Rows{"c1=SHELF:b2"});
}

TEST_F(SyncRemoteCollectionTest, DeletedAndMergedCollections) {
  local("c1", "Gone", {"b1"});
  entry("collection", "c1", R"({"deleted":[true,5],"name":["Gone",1]})");
  apply("c1");
  apply("c1");
  EXPECT_EQ(rows(), Rows{});
  EXPECT_EQ(test::count(lib_.library(), "SELECT COUNT(*) FROM collection_books"), 0);

  local("a", "Target", {"b1"});
  local("m", "Merged", {"b2"});
  entry("collection", "a", R"({"m:b1":[true,1],"name":["Target",1]})");
  entry("collection", "m", R"({"into":["a",2],"m:b2":[true,1],"name":["Merged",3]})");
  apply("m");
  EXPECT_EQ(rows(), Rows{"a=Merged:b1 b2"});
  // The survivor takes the merged fields but not the link, which would point it at itself.
  EXPECT_FALSE(find_entry(log_, "collection", "a")->fields.contains("into"));

  // Into itself, or two that name each other: nothing changes.
  local("s", "Self", {"b3"});
  entry("collection", "s", R"({"into":["s",1],"name":["Other",9]})");
  local("p", "P");
  local("q", "Q");
  entry("collection", "p", R"({"into":["q",1],"name":["P",1]})");
  entry("collection", "q", R"({"into":["p",1],"name":["Q",1]})");
  apply("s");
  apply("p");
  apply("q");
  EXPECT_EQ(rows(), (Rows{"a=Merged:b1 b2", "p=P:", "q=Q:", "s=Self:b3"}));

  // A longer loop ends too.
  entry("collection", "x", R"({"into":["y",1],"name":["X",1]})");
  entry("collection", "y", R"({"into":["z",1],"name":["Y",1]})");
  entry("collection", "z", R"({"into":["x",1],"name":["Z",1]})");
  apply("x");
}

TEST_F(SyncRemoteCollectionTest, ANameClashMergesTheTwoEntries) {
  // A pulled "Reading" (B) meets the local live "reading" (A): A sorts first and survives.
  local("A", "reading", {"b1"});
  entry("collection", "A", R"({"m:b1":[true,1],"name":["reading",10]})");
  entry("collection", "B", R"({"m:b2":[true,1],"name":["Reading",20]})");
  apply("B");
  EXPECT_EQ(rows(), Rows{"A=Reading:b1 b2"});
  const LogEntry& loser = *find_entry(log_, "collection", "B");
  EXPECT_EQ(loser.fields.at("into").value, Json("A"));
  EXPECT_GE(loser.fields.at("into").stamp, kNow);
  EXPECT_TRUE(loser.dirty.contains("into"));
  const LogEntry& survivor = *find_entry(log_, "collection", "A");
  EXPECT_EQ(survivor.dirty, (DirtyNames{"m:b2", "name"}));
  EXPECT_FALSE(survivor.fields.contains("into"));
  EXPECT_TRUE(survivor.touched);

  // The same clash with a local collection whose entry is deleted: its row goes and the
  // pulled one comes in under its own uuid.
  local("C", "Later", {"b3"});
  entry("collection", "C", R"({"deleted":[true,5],"name":["Later",1]})");
  entry("collection", "D", R"({"m:b1":[true,1],"name":["later",1]})");
  apply("D");
  EXPECT_EQ(rows(), (Rows{"A=Reading:b1 b2", "D=later:b1"}));
  EXPECT_FALSE(find_entry(log_, "collection", "D")->fields.contains("into"));

  // A local row without an entry at all gives way as well.
  local("E", "Plain", {"b3"});
  entry("collection", "F", R"({"name":["PLAIN",1]})");
  apply("F");
  EXPECT_EQ(rows(), (Rows{"A=Reading:b1 b2", "D=later:b1", "F=PLAIN:"}));
}

}  // namespace
}  // namespace kesta::sync
