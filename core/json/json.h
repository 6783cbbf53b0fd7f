// JSON for the whole program: the value type, a strict reader and the compact writer
// whose output the page and the files receive. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

// Objects keep their keys in insertion order, which is the order every record writes.
using Json = nlohmann::ordered_json;

struct JsonReadOptions {
  bool allow_duplicate_keys = false;  // a repeated key is refused: "duplicate field `x`"
  // With allow_duplicate_keys: every member is kept, in text order, rather than the last
  // value replacing the first. For records that skip unknown keys however often they come
  // while refusing their own keys twice (RecordReader then sees each repeat).
  bool keep_duplicate_keys = false;
  bool allow_bom = false;  // a leading byte-order mark is refused
};

// Parses a whole JSON text. Errors are CoreError::Json with the reader's message and
// " at line L column C".
CoreResult<Json> read_json(std::string_view text, JsonReadOptions options = {});

// Compact text: keys in their stored order, no blanks, whole doubles as "1.0", others
// in the shortest form that reads back the same (1e-7), non-finite numbers as null.
std::string write_json(const Json& value);
void write_json(const Json& value, std::string& out);

// The same values laid out for people: two spaces per level, one member or element per
// line, "[]" and "{}" for empty containers, no line break after the last bracket.
std::string write_json_pretty(const Json& value);

// Pieces of the same compact form, for replies written straight into a growing text
// without building a tree first.
// A JSON string: \" \\ \b \t \n \f \r, other controls as \u00xx, the rest as UTF-8;
// bytes that are not UTF-8 become U+FFFD so the output always is.
void append_json_string(std::string& out, std::string_view text);
// A double in the number form above; NaN and infinities as null.
void append_json_double(std::string& out, double value);

}  // namespace kesta
