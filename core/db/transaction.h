// A deferred transaction on one connection: BEGIN DEFERRED, COMMIT, and ROLLBACK when
// it ends without a commit, so an early return on error undoes everything. Begun while
// the connection is inside a transaction already, it is a savepoint of that one
// instead: its commit keeps its changes in the outer transaction (which alone makes
// them durable) and its rollback undoes only its own. So a use case that owns its
// transaction can run as one step of a larger one. Same threading as the connection.
#pragma once

#include <utility>

#include "core/base/core_error.h"
#include "core/db/connection.h"

namespace kesta::db {

class Transaction {
 public:
  static CoreResult<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // COMMIT. When it fails the transaction is rolled back and the error returned.
  CoreResult<void> commit();
  CoreResult<void> rollback();

 private:
  Transaction(Connection& connection, bool nested) : connection_(&connection), nested_(nested) {}
  Connection* connection_;
  bool nested_;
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
