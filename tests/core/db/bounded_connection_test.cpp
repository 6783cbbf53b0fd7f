// A bounded connection on real database files: a sort that spills to temporary files
// within their room reads as any other; queries that never end are ended by the room of
// their temporary files or by the time, and the connection tells which.
#include "core/db/bounded_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bounded_run.h"
#include "tests/support/temp_folder.h"

namespace kesta::db {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// 200,000 rows sorted by a key that is not their order: several MB of sort, more than a
// sort keeps in memory, so it is written to temporary files.
constexpr const char* kLargeSort =
    "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < 199999)\n"
    "SELECT printf('%040d', (n * 7919) % 200000) AS k FROM r ORDER BY k";

// Rows without end, sorted: the sort grows its temporary files for as long as it runs.
constexpr const char* kEndlessSort =
    "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r)\n"
    "SELECT printf('%040d', n) AS k FROM r ORDER BY k DESC";

// Rows without end, none of them answered: nothing grows, the query only never ends.
constexpr const char* kEndlessScan =
    "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r WHERE n < 0";

struct Outcome {
  std::string error;  // empty when the query ran to its end
  std::int64_t rows = 0;
  bool ordered = true;
  bool past_time = false;
  bool past_room = false;
};

Outcome run(const std::string& sql, QueryBounds bounds) {
  TempFolder folder;
  Outcome outcome;
  test::run_bounded(sql,
                    [&] {
                      auto opened = BoundedConnection::open(folder / "t.db", kFlags, bounds);
                      ASSERT_TRUE(opened.ok()) << opened.error().display();
                      BoundedConnection& bounded = **opened;
                      auto statement = bounded.connection().prepare(sql);
                      ASSERT_TRUE(statement.ok()) << statement.error().display();
                      std::string last;
                      for (;;) {
                        auto stepped = statement->step();
                        if (!stepped.ok()) {
                          outcome.error = stepped.error().display();
                          break;
                        }
                        if (!*stepped) break;
                        std::string key = statement->get<std::string>(0).value_or("");
                        outcome.ordered = outcome.ordered && last <= key;
                        last = std::move(key);
                        ++outcome.rows;
                      }
                      outcome.past_time = bounded.went_past_time();
                      outcome.past_room = bounded.went_past_room();
                    },
                    {.time = std::chrono::seconds(240)});
  return outcome;
}

TEST(BoundedConnection, ASortWithinItsRoomReadsWhole) {
  Outcome sorted = run(kLargeSort, {.time = 10min, .temporary_bytes = 64 << 20});
  EXPECT_EQ(sorted.error, "");
  EXPECT_EQ(sorted.rows, 200'000);
  EXPECT_TRUE(sorted.ordered);
  EXPECT_FALSE(sorted.past_time);
  EXPECT_FALSE(sorted.past_room);

  // The same sort given too little room: its temporary files are the connection's.
  Outcome cramped = run(kLargeSort, {.time = 10min, .temporary_bytes = 256 << 10});
  EXPECT_EQ(cramped.error, "database error: database or disk is full");
  EXPECT_TRUE(cramped.past_room);
  EXPECT_FALSE(cramped.past_time);
}

TEST(BoundedConnection, AQueryWithoutEndEndsAtTheFirstBoundItMeets) {
  struct Case {
    const char* what;
    const char* sql;
    QueryBounds bounds;
    const char* error;
    bool past_time, past_room;
  };
  const Case cases[] = {
      {"an endless sort, with time to spare",
       kEndlessSort,
       {.time = 10min, .temporary_bytes = 16 << 20},
       "database error: database or disk is full",
       false,
       true},
      {"an endless scan, with room to spare",
       kEndlessScan,
       {.time = 300ms, .temporary_bytes = 16 << 20},
       "database error: interrupted",
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome outcome = run(c.sql, c.bounds);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.past_time, c.past_time);
    EXPECT_EQ(outcome.past_room, c.past_room);
  }
}

}  // namespace
}  // namespace kesta::db
