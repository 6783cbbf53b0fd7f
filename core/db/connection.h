// One SQLite connection: opening, running statements and batches, the statement
// cache, and the counters the commands read (total changes, last row id).
// Opened without SQLite's own mutex, so a connection and its statements are used by
// one thread at a time; the store guards it with the Library lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/db/statement.h"

namespace kesta::db {

class StatementCache;

class Connection {
 public:
  // Read-write, create when missing, URI file names, no connection mutex (0x8046).
  static constexpr int kDefaultOpenFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

  // Opens the file with the flags (through the SQLite file system registered under `vfs`
  // when one is named) and turns extended result codes on. On failure the half-open
  // handle is closed and SQLite's message is the error.
  static CoreResult<Connection> open(const std::string& path, int flags = kDefaultOpenFlags, const char* vfs = nullptr);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Finalizes the cached statements and closes the connection.
  ~Connection();

  // A new statement, finalized when it ends.
  CoreResult<Statement> prepare(std::string_view sql);
  // A statement from the cache (or newly prepared), returned to it when it ends.
  CoreResult<Statement> prepare_cached(std::string_view sql);

  // Prepares, binds ?1, ?2, … and runs one statement; answers the rows it changed.
  template <class... A>
  CoreResult<std::int64_t> execute(std::string_view sql, const A&... values);
  template <class... A>
  CoreResult<std::int64_t> execute_cached(std::string_view sql, const A&... values);
  // Runs a text of several statements, without parameters.
  CoreResult<void> execute_batch(std::string_view sql);

  // Reads column 0 of the first row as T; none when the query yields no row.
  template <class T, class... A>
  CoreResult<std::optional<T>> query_value(std::string_view sql, const A&... values);
  // The same through the statement cache, for a query run over and over.
  template <class T, class... A>
  CoreResult<std::optional<T>> query_value_cached(std::string_view sql, const A&... values);

  // "PRAGMA name = value", whatever rows the pragma answers.
  CoreResult<void> pragma_update(std::string_view name, std::string_view value);
  CoreResult<void> set_busy_timeout(int milliseconds);

  // Rows changed through this connection since it was opened.
  std::int64_t total_changes() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // The full path of the main database file; none for a temporary or in-memory one.
  std::optional<std::string> main_file() const;
  // False while a transaction is open.
  bool autocommit() const;
  // A number no other connection opened by this process has had, so a record of how a
  // connection's counters stood is never mistaken for one of a later connection.
  std::uint64_t serial() const { return serial_; }

  sqlite3* handle() const { return db_; }

 private:
  Connection(sqlite3* db);

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  std::uint64_t serial_ = 0;
};

template <class... A>
CoreResult<std::int64_t> Connection::execute(std::string_view sql, const A&... values) {
  Statement statement = TRY(prepare(sql));
  return statement.execute(values...);
}

template <class... A>
CoreResult<std::int64_t> Connection::execute_cached(std::string_view sql, const A&... values) {
  Statement statement = TRY(prepare_cached(sql));
  return statement.execute(values...);
}

namespace detail {

template <class T, class... A>
CoreResult<std::optional<T>> first_value(Statement& statement, const A&... values) {
  TRY(statement.bind_all(values...));
  if (!TRY(statement.step())) return std::optional<T>();
  return std::optional<T>(TRY(statement.get<T>(0)));
}

}  // namespace detail

template <class T, class... A>
CoreResult<std::optional<T>> Connection::query_value(std::string_view sql, const A&... values) {
  Statement statement = TRY(prepare(sql));
  return detail::first_value<T>(statement, values...);
}

template <class T, class... A>
CoreResult<std::optional<T>> Connection::query_value_cached(std::string_view sql, const A&... values) {
  Statement statement = TRY(prepare_cached(sql));
  return detail::first_value<T>(statement, values...);
}

}  // namespace kesta::db
