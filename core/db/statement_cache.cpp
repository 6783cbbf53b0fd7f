/*
 * Lends prepared statements out by exact SQL text and takes them back, owning a handle only while
 * it is in the list.
 */
#include "core/db/statement_cache.h"

namespace kesta::db {

sqlite3_stmt* StatementCache::take(std::string_view sql) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      entries_.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

void StatementCache::give_back(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  entries_.emplace_front(std::move(sql), stmt);
  // With capacity 32, a 33rd entry finalizes the one returned longest ago.
  while (entries_.size() > capacity_) {
    sqlite3_finalize(entries_.back().second);
    entries_.pop_back();
  }
}

void StatementCache::clear() {
  for (auto& entry : entries_) sqlite3_finalize(entry.second);
  entries_.clear();
}

}  // namespace kesta::db
