// The pretty JSON layout (write_json_pretty in json.h) written piece by piece: for a
// writer that lays a large document out a part at a time instead of building its whole
// tree. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "core/json/json.h"

namespace kesta {

// The text write_json_pretty gives for `value`, appended to `out` as it stands `depth`
// levels deep in a larger one: its inner lines indented for that depth, its first line
// not.
void append_json_pretty(std::string& out, const Json& value, std::size_t depth);

}  // namespace kesta
