/*
 * Copies runs of ASCII as they are and escapes the characters between them; in valid JSON such
 * characters occur only inside strings, where an escape is allowed.
 */
#include "core/json/ascii_json.h"

#include "core/text/utf8.h"

namespace kesta {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

std::string ascii_json(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 64);
  auto escape = [&out](char32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
  };
  std::size_t at = 0;
  while (at < json_text.size()) {
    const std::size_t end = ascii_run_end(json_text, at);
    out.append(json_text, at, end - at);
    at = end;
    if (at >= json_text.size()) break;
    char32_t scalar = next_utf8(json_text, at);
    if (scalar == kInvalidUtf8) scalar = 0xFFFD;
    if (scalar > 0xFFFF) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give d83d and its lower ten 0x200 give
      // de00.
      scalar -= 0x10000;
      escape(0xD800 + (scalar >> 10));
      escape(0xDC00 + (scalar & 0x3FF));
    } else {
      escape(scalar);
    }
  }
  return out;
}

}  // namespace kesta
