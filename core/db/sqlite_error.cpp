/*
 * Builds the database error texts, either from what SQLite reports on a handle or from a column's
 * type, index and name when a row reader rejects a value. Nothing is kept between calls.
 */
#include "core/db/sqlite_error.h"

#include <sqlite3.h>

#include <string>

namespace kesta::db {

std::string_view type_name(ValueType type) {
  switch (type) {
    case ValueType::Null:
      return "Null";
    case ValueType::Integer:
      return "Integer";
    case ValueType::Real:
      return "Real";
    case ValueType::Text:
      return "Text";
    case ValueType::Blob:
      return "Blob";
  }
  return "Null";
}

// The connection's message describes its latest failed call, so call this before anything else
// uses or closes the handle. When there is a message, the code is not shown; with a null handle,
// code 14 gives "Error code 14: unable to open database file".
CoreError sqlite_error(sqlite3* db, int code) {
  if (db != nullptr) {
    const char* message = sqlite3_errmsg(db);
    if (message != nullptr && *message != '\0') return CoreError::db(message);
  }
  return CoreError::db("Error code " + std::to_string(code) + ": " + sqlite3_errstr(code));
}

CoreError no_rows_error() { return CoreError::db("Query returned no rows"); }

CoreError invalid_column_type(ValueType found, int index, std::string_view name) {
  std::string text = "Invalid column type ";
  text += type_name(found);
  text += " at index: " + std::to_string(index) + ", name: ";
  text += name;
  return CoreError::db(std::move(text));
}

CoreError conversion_error(ValueType found, int index, std::string_view reason) {
  std::string text = "Conversion error from type ";
  text += type_name(found);
  text += " at index: " + std::to_string(index) + ", ";
  text += reason;
  return CoreError::db(std::move(text));
}

CoreError integer_out_of_range(std::int64_t value, int index) {
  return CoreError::db("Integer " + std::to_string(value) + " out of range at index " + std::to_string(index));
}

}  // namespace kesta::db
