/*
 * Opens a SQLite handle, owns it, and hands out statements that run on it. Each statement either
 * finalizes itself or goes back to the cache, which sits on the heap, so moving a connection
 * leaves the cache pointers held by live statements valid. Failures become a CoreError right after
 * the failing call, while the handle still describes them.
 */
#include "core/db/connection.h"

#include <atomic>

#include "core/db/sqlite_error.h"
#include "core/db/statement_cache.h"

namespace kesta::db {

namespace {
// Enough for every statement the store runs repeatedly.
constexpr std::size_t kStatementCacheCapacity = 32;

// Incremented before it is read, so serials start at 1; atomic, so opens on different threads
// still get distinct numbers.
std::atomic<std::uint64_t> opened{0};
}  // namespace

CoreResult<Connection> Connection::open(const std::string& path, int flags, const char* vfs) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  if (code != SQLITE_OK) {
    // The message is read from the handle, so this has to come before the close.
    CoreError error = sqlite_error(db, code);
    sqlite3_close_v2(db);
    return fail(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(sqlite3* db)
    : db_(db), cache_(std::make_unique<StatementCache>(kStatementCacheCapacity)), serial_(++opened) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)), serial_(other.serial_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old handle and cache move into a local that closes them when this block ends.
    Connection gone(std::move(*this));
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    serial_ = other.serial_;
  }
  return *this;
}

Connection::~Connection() {
  // Statements go before the handle: sqlite3_close_v2 keeps a connection half alive while any
  // remain unfinalized. A moved-from connection has neither, hence both checks.
  if (cache_) cache_->clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

CoreResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (code != SQLITE_OK) return fail(sqlite_error(db_, code));
  // Empty or comment-only text compiles to no statement yet reports SQLITE_OK; it is turned into
  // an error here, with the text of SQLITE_MISUSE (21).
  if (stmt == nullptr) return fail(CoreError::db("Error code 21: " + std::string(sqlite3_errstr(21))));
  return Statement(stmt, nullptr, {});
}

CoreResult<Statement> Connection::prepare_cached(std::string_view sql) {
  // Taking removes the entry, so two live statements of the same text never share a handle.
  if (sqlite3_stmt* cached = cache_->take(sql)) return Statement(cached, cache_.get(), std::string(sql));
  Statement fresh = TRY(prepare(sql));
  // On a miss, these two fields make the destructor hand the statement to the cache instead of
  // finalizing it.
  fresh.cache_ = cache_.get();
  fresh.cache_key_ = std::string(sql);
  return fresh;
}

CoreResult<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated text.
  std::string text(sql);
  int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(sqlite_error(db_, code));
  return {};
}

CoreResult<void> Connection::pragma_update(std::string_view name, std::string_view value) {
  std::string sql = "PRAGMA ";
  sql += name;
  sql += " = ";
  sql += value;
  Statement statement = TRY(prepare(sql));
  while (TRY(statement.step())) {
  }
  return {};
}

CoreResult<void> Connection::set_busy_timeout(int milliseconds) {
  int code = sqlite3_busy_timeout(db_, milliseconds);
  if (code != SQLITE_OK) return fail(sqlite_error(db_, code));
  return {};
}

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::optional<std::string> Connection::main_file() const {
  const char* name = sqlite3_db_filename(db_, "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace kesta::db
