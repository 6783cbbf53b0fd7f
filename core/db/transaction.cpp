#include "core/db/transaction.h"

namespace kesta::db {

CoreResult<Transaction> Transaction::begin(Connection& connection) {
  TRY(connection.execute_batch("BEGIN DEFERRED"));
  return Transaction(connection);
}

Transaction::~Transaction() {
  if (connection_ != nullptr) (void)rollback();
}

CoreResult<void> Transaction::commit() {
  Connection* connection = std::exchange(connection_, nullptr);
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
  return connection->execute_batch("ROLLBACK");
}

}  // namespace kesta::db
