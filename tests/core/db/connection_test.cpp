/*
 * Runs the database wrapper against a real SQLite file: values bound and read back in several
 * types, error texts, the statement cache, and transactions with and without a commit. The fixture
 * makes a new folder and an empty table t for each test, so no rows carry over. Rows go in through
 * execute or execute_batch and come out by stepping a prepared statement or through query_value.
 * Results come wrapped: a star takes the value out where success is expected, and
 * error().display() gives the text where failure is.
 */
#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/db/transaction.h"
#include "tests/support/temp_folder.h"

namespace kesta::db {
namespace {

using test::TempFolder;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name matters beyond this line: the query test opens t.db a second time to write from
    // another connection.
    auto opened = Connection::open((folder_ / "t.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    conn_.emplace(std::move(opened).value());
    // The id column is SQLite's rowid, so inserts into the empty table count up from 1. The UNIQUE
    // on x is what makes the failing inserts in these tests fail.
    ASSERT_TRUE(
        conn_->execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, x TEXT UNIQUE, n INTEGER, r REAL);").ok());
  }

  // Declared before conn_ and so destroyed after it: the connection is closed before its folder
  // goes.
  TempFolder folder_;
  // Optional because a connection only comes out of open(), which SetUp calls after the members
  // are built.
  std::optional<Connection> conn_;
};

TEST_F(ConnectionTest, BindsAndReadsEveryKind) {
  // An empty optional is bound as NULL, and comes back as nullopt from the second row.
  std::optional<std::string> none;
  ASSERT_TRUE(conn_->execute("INSERT INTO t (x, n, r) VALUES (?1, ?2, ?3)", "a", std::int64_t{7}, 2.5).ok());
  ASSERT_TRUE(conn_->execute("INSERT INTO t (x, n, r) VALUES (?1, ?2, ?3)", none, true, 3).ok());
  EXPECT_EQ(conn_->last_insert_rowid(), 2);

  auto statement = conn_->prepare("SELECT x, n, r FROM t ORDER BY id");
  ASSERT_TRUE(statement.ok());
  // The star takes the bool out of the result: true means a row is ready to read, false that the
  // rows have run out.
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->get<std::string>(0), "a");
  EXPECT_EQ(*statement->get<std::uint8_t>(1), 7);
  EXPECT_EQ(*statement->get<double>(2), 2.5);
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->get<std::optional<std::string>>(0), std::nullopt);
  EXPECT_TRUE(*statement->get<bool>(1));
  EXPECT_EQ(*statement->get<double>(2), 3.0);  // an integer reads as a real too
  EXPECT_FALSE(*statement->step());
}

TEST_F(ConnectionTest, ReadErrorsCarryTheStoreTexts) {
  // Row one holds values that the reads below ask for in a wrong type or too small a range. Row
  // two has a text starting with byte FF, which UTF-8 does not allow, so its type is right but its
  // content is not.
  ASSERT_TRUE(
      conn_->execute_batch("INSERT INTO t (x, n, r) VALUES ('text', 300, 1.5), (CAST(x'ff41' AS TEXT), -1, NULL)")
          .ok());
  auto statement = conn_->prepare("SELECT x, n, r FROM t ORDER BY id");
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(statement->get<std::int64_t>(0).error().display(),
            "database error: Invalid column type Text at index: 0, name: x");
  // The column type fits, but 300 is over 255, the most a uint8_t holds, so the read fails instead
  // of wrapping to 44.
  EXPECT_EQ(statement->get<std::uint8_t>(1).error().display(), "database error: Integer 300 out of range at index 1");
  EXPECT_EQ(statement->get<std::int64_t>(2).error().display(),
            "database error: Invalid column type Real at index: 2, name: r");
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(statement->get<std::string>(0).error().display(),
            "database error: Conversion error from type Text at index: 0, invalid utf-8 sequence");
  EXPECT_EQ(statement->get<std::uint64_t>(1).error().display(), "database error: Integer -1 out of range at index 1");
  EXPECT_EQ(statement->get<std::string>(2).error().display(),
            "database error: Invalid column type Null at index: 2, name: r");
}

TEST_F(ConnectionTest, StatementFailuresCarrySqlitesMessage) {
  ASSERT_TRUE(conn_->execute("INSERT INTO t (x) VALUES (?1)", "same").ok());
  auto again = conn_->execute("INSERT INTO t (x) VALUES (?1)", "same");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "database error: UNIQUE constraint failed: t.x");
  // Bad SQL already fails in prepare, before a step is made.
  EXPECT_EQ(conn_->prepare("SELEC 1").error().display(), "database error: near \"SELEC\": syntax error");

  // SQLite creates a missing database file but not a missing folder, so this open fails.
  auto missing = Connection::open((folder_ / "no-such-folder" / "x.db").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "database error: unable to open database file");
}

TEST_F(ConnectionTest, QueryValueAnswersNoneForNoRow) {
  ASSERT_TRUE(conn_->execute("INSERT INTO t (x) VALUES ('a')").ok());
  // Two stars: the first opens the result, the second the optional row.
  EXPECT_EQ(**conn_->query_value<std::string>("SELECT x FROM t WHERE id = ?1", 1), "a");
  // One star only: the query succeeds and its optional is empty, so having no row is not an error.
  EXPECT_FALSE(conn_->query_value<std::string>("SELECT x FROM t WHERE id = ?1", 2)->has_value());
  // Through the cache: the same statement, run again from its start each time, sees
  // the rows as they are now and holds no read open between uses.
  const char* count = "SELECT COUNT(*) FROM t WHERE x >= ?1";
  EXPECT_EQ(**conn_->query_value_cached<std::int64_t>(count, "a"), 1);
  auto other = Connection::open((folder_ / "t.db").string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute("INSERT INTO t (x) VALUES ('b')").ok());
  // Now 'a' and 'b' both satisfy x >= 'a', so the count is 2; bound to "b", the same SQL gives 1.
  EXPECT_EQ(**conn_->query_value_cached<std::int64_t>(count, "a"), 2);
  EXPECT_EQ(**conn_->query_value_cached<std::int64_t>(count, "b"), 1);
  EXPECT_FALSE(conn_->query_value_cached<std::int64_t>("SELECT id FROM t WHERE x = ?1", "c")->has_value());
}

TEST_F(ConnectionTest, CachedStatementsAreReusedWithFreshBindings) {
  sqlite3_stmt* first_handle = nullptr;
  {
    // Both statements live in this block, so its end gives them up before the SQL is asked for
    // again.
    auto first = conn_->prepare_cached("SELECT ?1");
    ASSERT_TRUE(first.ok());
    first_handle = first->handle();
    // Leaves a bound value and an unfinished row behind, the state a later use must not see.
    ASSERT_TRUE(first->bind(1, "bound").ok());
    ASSERT_TRUE(*first->step());
    // A second use while the first is out gets its own statement.
    auto second = conn_->prepare_cached("SELECT ?1");
    EXPECT_NE(second->handle(), first_handle);
  }
  auto again = conn_->prepare_cached("SELECT ?1");
  // A parameter with nothing bound reads as NULL in SQLite, so an old "bound" would show here.
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(*again->get<std::optional<std::string>>(0), std::nullopt);  // bindings were cleared
}

TEST_F(ConnectionTest, TransactionsCommitOrRollBack) {
  {
    auto transaction = Transaction::begin(*conn_);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(conn_->execute("INSERT INTO t (x) VALUES ('dropped')").ok());
  }  // ends without commit
  {
    auto transaction = Transaction::begin(*conn_);
    ASSERT_TRUE(conn_->execute("INSERT INTO t (x) VALUES ('kept')").ok());
    ASSERT_TRUE(transaction->commit().ok());
  }
  // TRY leaves the lambda with the first error, and in_transaction then rolls back, so 'undone'
  // goes along with the insert that failed.
  CoreResult<void> failed = in_transaction(*conn_, [&]() -> CoreResult<void> {
    TRY(conn_->execute("INSERT INTO t (x) VALUES ('undone')"));
    TRY(conn_->execute("INSERT INTO t (x) VALUES ('kept')"));  // breaks the unique rule
    return {};
  });
  EXPECT_FALSE(failed.ok());
  auto statement = conn_->prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(*statement->step());
  // The three are 'dropped', 'kept' and 'undone'; the second 'kept' failed and adds nothing.
  EXPECT_EQ(*statement->get<std::string>(0), "kept");
  // Every insert that ran counts, also those rolled back.
  EXPECT_EQ(conn_->total_changes(), 3);
}

TEST_F(ConnectionTest, ATransactionInsideAnotherIsAStepOfIt) {
  {
    auto outer = Transaction::begin(*conn_);
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(conn_->execute("INSERT INTO t (x) VALUES ('outer')").ok());
    // The failure undoes only the inner step: 'outer' stays, and the outer transaction can still
    // go on and commit.
    CoreResult<void> failed = in_transaction(*conn_, [&]() -> CoreResult<void> {
      TRY(conn_->execute("INSERT INTO t (x) VALUES ('undone')"));
      TRY(conn_->execute("INSERT INTO t (x) VALUES ('outer')"));  // breaks the unique rule
      return {};
    });
    EXPECT_FALSE(failed.ok());
    CoreResult<void> kept = in_transaction(*conn_, [&]() -> CoreResult<void> {
      TRY(conn_->execute("INSERT INTO t (x) VALUES ('inner')"));
      return {};
    });
    EXPECT_TRUE(kept.ok()) << kept.error().display();
    ASSERT_TRUE(outer->commit().ok());
  }
  {
    auto outer = Transaction::begin(*conn_);
    // Success of the inner step is not final; its row lasts only if the outer transaction commits.
    ASSERT_TRUE(in_transaction(*conn_, [&]() -> CoreResult<void> {
                  TRY(conn_->execute("INSERT INTO t (x) VALUES ('released, then dropped')"));
                  return {};
                }).ok());
  }  // the outer one ends without commit and takes the inner one's rows along
  // The inner SELECT hands the rows over by id, so the joined text has a fixed order to compare.
  auto statement = conn_->prepare("SELECT group_concat(x, ',') FROM (SELECT x FROM t ORDER BY id)");
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->get<std::string>(0), "outer,inner");
}

}  // namespace
}  // namespace kesta::db
