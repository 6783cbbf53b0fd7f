/*
 * Wraps one prepared statement through its life: bind, step, read columns, then finalize or return
 * to the cache. The bind and get templates of the header choose by type among the private
 * functions here, which make the SQLite calls. Column readers check the storage class before
 * reading, so SQLite's silent conversions never happen. A null cache pointer marks a statement
 * that finalizes itself.
 */
#include "core/db/statement.h"

#include "core/db/statement_cache.h"
#include "core/text/utf8.h"

namespace kesta::db {

Statement::Statement(sqlite3_stmt* stmt, StatementCache* cache, std::string cache_key)
    : stmt_(stmt), cache_(cache), cache_key_(std::move(cache_key)) {}

// Clearing the source's handle makes its destructor do nothing, so the statement is finalized or
// given back only once.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      cache_key_(std::move(other.cache_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is released by this local's destructor at the end of the block.
    Statement gone(std::move(*this));
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    cache_key_ = std::move(other.cache_key_);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // The key goes along because the cache files the statement under its SQL text; resetting it and
  // clearing its bindings is left to give_back.
  if (cache_ != nullptr)
    cache_->give_back(std::move(cache_key_), stmt_);
  else
    sqlite3_finalize(stmt_);
}

CoreResult<void> Statement::check_bind(int code) {
  if (code == SQLITE_OK) return {};
  return fail(sqlite_error(sqlite3_db_handle(stmt_), code));
}

CoreResult<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

CoreResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

CoreResult<void> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

CoreResult<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement is stepped.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

CoreResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  return check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

// After the last row the statement is not reset here; execute does that itself, and other callers
// leave it to reset or the destructor.
CoreResult<bool> Statement::step() {
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The error is taken first, while the connection still describes the failed step; the reset then
  // ends the run so the statement can be used again.
  CoreError error = sqlite_error(sqlite3_db_handle(stmt_), code);
  sqlite3_reset(stmt_);
  return fail(std::move(error));
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ValueType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ValueType::Integer;
    case SQLITE_FLOAT:
      return ValueType::Real;
    case SQLITE_TEXT:
      return ValueType::Text;
    case SQLITE_BLOB:
      return ValueType::Blob;
    default:
      return ValueType::Null;
  }
}

std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

// Strict: a text '12' or a NULL fails rather than reading as 12 or 0. Nullable columns are read
// through std::optional, which tests for NULL beforehand.
CoreResult<std::int64_t> Statement::get_int64(int index) const {
  ValueType type = column_type(index);
  if (type != ValueType::Integer) return fail(invalid_column_type(type, index, column_name(index)));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

CoreResult<double> Statement::get_double(int index) const {
  ValueType type = column_type(index);
  // A whole number may be stored as an integer, so 3 reads as 3.0; beyond 2^53 the result is
  // rounded.
  if (type == ValueType::Integer) return static_cast<double>(sqlite3_column_int64(stmt_, index));
  if (type != ValueType::Real) return fail(invalid_column_type(type, index, column_name(index)));
  return sqlite3_column_double(stmt_, index);
}

CoreResult<std::string_view> Statement::get_text(int index) const {
  ValueType type = column_type(index);
  if (type != ValueType::Text) return fail(invalid_column_type(type, index, column_name(index)));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The length is asked for after the text, so it counts the UTF-8 bytes, and zero bytes inside
  // the text are kept.
  std::string_view text(data == nullptr ? "" : data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  if (!is_valid_utf8(text)) return fail(conversion_error(type, index, "invalid utf-8 sequence"));
  return text;
}

CoreResult<std::vector<std::uint8_t>> Statement::get_blob(int index) const {
  ValueType type = column_type(index);
  if (type != ValueType::Blob) return fail(invalid_column_type(type, index, column_name(index)));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  // SQLite gives a null pointer for an empty blob; with size 0 that yields an empty vector.
  return std::vector<std::uint8_t>(data, data + size);
}

}  // namespace kesta::db
