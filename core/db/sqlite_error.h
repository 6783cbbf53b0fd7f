// The database error texts the page can meet behind "database error: ". SQLite's own
// message wherever SQLite gives one; fixed texts for the failures the wrapper itself
// finds while reading a row. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/core_error.h"

struct sqlite3;

namespace kesta::db {

// SQLite's storage classes, named as the error texts write them.
enum class ValueType { Null, Integer, Real, Text, Blob };

std::string_view type_name(ValueType type);

// A failing SQLite call: SQLite's message for the connection when there is one,
// else "Error code {extended code}: {SQLite's description of the code}".
CoreError sqlite_error(sqlite3* db, int code);
// "Query returned no rows"
CoreError no_rows_error();
// "Invalid column type Text at index: 0, name: title"
CoreError invalid_column_type(ValueType found, int index, std::string_view name);
// "Conversion error from type Text at index: 0, invalid utf-8 sequence"
CoreError conversion_error(ValueType found, int index, std::string_view reason);
// "Integer 300 out of range at index 2"
CoreError integer_out_of_range(std::int64_t value, int index);

}  // namespace kesta::db
