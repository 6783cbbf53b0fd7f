// The connection's cache of prepared statements, keyed by their SQL text. A statement
// taken from the cache is handed back when its Statement ends, reset and with its
// bindings cleared; the least recently used ones are finalized beyond the capacity.
// Owned by one Connection; same threading as the connection.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::db {

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // A cached statement for exactly this text, or nullptr.
  sqlite3_stmt* take(std::string_view sql);
  void give_back(std::string sql, sqlite3_stmt* stmt);
  void clear();

 private:
  std::size_t capacity_;
  // Most recently returned first.
  std::list<std::pair<std::string, sqlite3_stmt*>> entries_;
};

}  // namespace kesta::db
