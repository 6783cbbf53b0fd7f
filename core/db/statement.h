// A prepared SQLite statement: binding (?1, ?2, … by position), stepping, and reading
// the columns of the current row with the exact database error texts of the store.
// A statement belongs to its connection and must not outlive it; like the connection,
// it is used by one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/core_error.h"
#include "core/db/sqlite_error.h"

namespace kesta::db {

class StatementCache;

// Binds SQL NULL.
struct Null {};
inline constexpr Null null{};

// Binds a BLOB.
struct Blob {
  std::span<const std::uint8_t> bytes;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class>
inline constexpr bool always_false = false;
}  // namespace detail

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Finalizes the statement, or hands it back to the connection's cache it came from.
  ~Statement();

  // Binds one parameter; index 1 is ?1. Optional values bind NULL when empty.
  template <class T>
  CoreResult<void> bind(int index, const T& value);
  // Binds ?1, ?2, … in order.
  template <class... A>
  CoreResult<void> bind_all(const A&... values);

  // Runs to the next row: true when a row is ready, false when the statement is done.
  CoreResult<bool> step();
  // Makes the statement ready to run again; bindings stay.
  void reset();

  // Binds the values, runs the statement to its end and answers the rows it changed.
  template <class... A>
  CoreResult<std::int64_t> execute(const A&... values);

  int column_count() const;
  ValueType column_type(int index) const;
  std::string_view column_name(int index) const;

  // Reads a column of the current row. T is bool, an integer type, double,
  // std::string, std::string_view (valid until the next step or reset),
  // std::vector<std::uint8_t>, or std::optional of one of them (NULL gives none).
  // A value of another storage class, or an integer that does not fit T, fails with
  // the database error texts of sqlite_error.h.
  template <class T>
  CoreResult<T> get(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  friend class StatementCache;
  Statement(sqlite3_stmt* stmt, StatementCache* cache, std::string cache_key);

  CoreResult<void> bind_null(int index);
  CoreResult<void> bind_int64(int index, std::int64_t value);
  CoreResult<void> bind_double(int index, double value);
  CoreResult<void> bind_text(int index, std::string_view text);
  CoreResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  CoreResult<void> check_bind(int code);

  CoreResult<std::int64_t> get_int64(int index) const;
  CoreResult<double> get_double(int index) const;
  CoreResult<std::string_view> get_text(int index) const;
  CoreResult<std::vector<std::uint8_t>> get_blob(int index) const;

  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
  std::string cache_key_;
};

template <class T>
CoreResult<void> Statement::bind(int index, const T& value) {
  if constexpr (detail::is_optional<T>::value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, std::nullptr_t> ||
                       std::is_same_v<T, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max()))
        return fail(CoreError::db("Integer " + std::to_string(value) + " too large to store"));
    }
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, Blob>) {
    return bind_blob(index, value.bytes);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else {
    static_assert(detail::always_false<T>, "no SQLite binding for this type");
  }
}

template <class... A>
CoreResult<void> Statement::bind_all(const A&... values) {
  int index = 0;
  CoreResult<void> result;
  // Stops at the first failing bind.
  [[maybe_unused]] auto bind_next = [&](const auto& value) {
    if (result.ok()) result = bind(++index, value);
  };
  (bind_next(values), ...);
  return result;
}

template <class... A>
CoreResult<std::int64_t> Statement::execute(const A&... values) {
  TRY(bind_all(values...));
  while (TRY(step())) {
  }
  std::int64_t changed = sqlite3_changes64(sqlite3_db_handle(stmt_));
  reset();
  return changed;
}

template <class T>
CoreResult<T> Statement::get(int index) const {
  if constexpr (detail::is_optional<T>::value) {
    if (column_type(index) == ValueType::Null) return T{};
    return T{TRY(get<typename T::value_type>(index))};
  } else if constexpr (std::is_same_v<T, bool>) {
    return TRY(get_int64(index)) != 0;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return get_int64(index);
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t value = TRY(get_int64(index));
    if (!std::in_range<T>(value)) return fail(integer_out_of_range(value, index));
    return static_cast<T>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(TRY(get_double(index)));
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return get_text(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(TRY(get_text(index)));
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return get_blob(index);
  } else {
    static_assert(detail::always_false<T>, "no SQLite column reader for this type");
  }
}

}  // namespace kesta::db
