// JSON text made pure ASCII for a reader that keeps such text at one byte a character
// (a web view does, and decodes it far quicker than mixed text). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta {

// The same JSON text (UTF-8, as our writer makes it) with every character past ASCII
// written as a \u escape, two (a surrogate pair) past U+FFFF: the same values. A byte
// that is not UTF-8 becomes U+FFFD.
std::string ascii_json(std::string_view json_text);

}  // namespace kesta
