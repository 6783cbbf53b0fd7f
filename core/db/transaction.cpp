#include "core/db/transaction.h"

namespace kesta::db {

namespace {

// Savepoints of one connection nest strictly (the inner one ends first), so one name
// serves every level: RELEASE and ROLLBACK TO reach the innermost of that name.
constexpr const char* kSavepoint = "SAVEPOINT kesta_step";
constexpr const char* kRelease = "RELEASE kesta_step";
constexpr const char* kRollbackTo = "ROLLBACK TO kesta_step; RELEASE kesta_step";

}  // namespace

CoreResult<Transaction> Transaction::begin(Connection& connection) {
  const bool nested = !sqlite3_get_autocommit(connection.handle());
  TRY(connection.execute_batch(nested ? kSavepoint : "BEGIN DEFERRED"));
  return Transaction(connection, nested);
}

Transaction::~Transaction() {
  if (connection_ != nullptr) (void)rollback();
}

CoreResult<void> Transaction::commit() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (nested_) {
    auto released = connection->execute_batch(kRelease);
    if (!released.ok() && !sqlite3_get_autocommit(connection->handle())) (void)connection->execute_batch(kRollbackTo);
    return released;
  }
  auto committed = connection->execute_batch("COMMIT");
  if (!committed.ok()) {
    // A failed COMMIT can leave the transaction open; close it so the connection is
    // usable again.
    if (!sqlite3_get_autocommit(connection->handle())) (void)connection->execute_batch("ROLLBACK");
    return committed;
  }
  return {};
}

CoreResult<void> Transaction::rollback() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return {};
  // A failed statement may already have ended the transaction.
  if (sqlite3_get_autocommit(connection->handle())) return {};
  return connection->execute_batch(nested_ ? kRollbackTo : "ROLLBACK");
}

}  // namespace kesta::db
