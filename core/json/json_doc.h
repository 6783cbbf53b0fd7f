// A parsed JSON text that remembers where each value stood, so that decoding errors
// can end with " at line L column C". Built by read_json_doc; read-only afterwards, so
// it may be shared between threads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace kesta {

// A place in the text: line and column counted from 1 (column 0 on an empty line or
// at the very start of an empty text). line == 0 means "no place known".
struct JsonPos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
  bool operator==(const JsonPos&) const = default;
};

// Where one value stood, as the reader's place in the text: the column of the last
// character it had taken. Errors about a value are reported where the reader stood
// when it found them: past a scalar, before a container's opening bracket (a container
// of the wrong kind), past its closing bracket (a missing field, too few elements),
// past a key and the blanks after it (a key given twice).
struct JsonPosNode {
  JsonPos before;                     // just before the value's first character
  JsonPos after;                      // just past the value
  std::vector<JsonPos> key_ends;      // objects: past each key and the blanks after it
  std::vector<JsonPosNode> children;  // array elements / member values, in order
};

struct JsonDoc {
  Json root;
  JsonPosNode positions;
};

// Like read_json, keeping the places of every value.
CoreResult<JsonDoc> read_json_doc(std::string_view text, JsonReadOptions options = {});

// " at line L column C"
std::string position_suffix(JsonPos pos);

}  // namespace kesta
