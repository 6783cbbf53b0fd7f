// A deferred transaction on one connection: BEGIN DEFERRED, COMMIT, and ROLLBACK when
// it ends without a commit, so an early return on error undoes everything. Same
// threading as the connection.
#pragma once

#include <utility>

#include "core/base/core_error.h"
#include "core/db/connection.h"

namespace kesta::db {

class Transaction {
 public:
  static CoreResult<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // COMMIT. When it fails the transaction is rolled back and the error returned.
  CoreResult<void> commit();
  CoreResult<void> rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// Runs work (which answers a CoreResult) inside one transaction: committed when the
// work succeeds, rolled back when it or the commit fails.
template <class F>
auto in_transaction(Connection& connection, F&& work) -> decltype(work()) {
  Transaction transaction = TRY(Transaction::begin(connection));
  auto result = work();
  if (!result.ok()) return result;
  TRY(transaction.commit());
  return result;
}

}  // namespace kesta::db
