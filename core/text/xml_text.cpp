/*
 * Reduces text to the characters a kept text may hold. needs_keeping scans first, so that
 * kept_text rebuilds only a text that would change; both judge characters by is_kept_character and
 * must agree.
 */
#include "core/text/xml_text.h"

#include "core/text/utf8.h"

namespace kesta {

bool is_kept_character(char32_t c) {
  // A carriage return fails here, which is what makes needs_keeping send the text on to be
  // rewritten.
  if (c < 0x20) return c == '\t' || c == '\n';
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

bool needs_keeping(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (!is_kept_character(byte)) return true;
      ++at;
      continue;
    }
    char32_t c = next_utf8(text, at);
    if (c == kInvalidUtf8 || !is_kept_character(c)) return true;
  }
  return false;
}

std::string kept_text(std::string_view text) {
  if (!needs_keeping(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t from = at;
    char32_t c = next_utf8(text, at);
    if (c == kInvalidUtf8) {
      append_utf8(out, 0xFFFD);
    } else if (c == '\r') {
      out += '\n';
      // "a\r\nb" thus becomes "a\nb", with one line feed and not two.
      if (at < text.size() && text[at] == '\n') ++at;
    } else if (is_kept_character(c)) {
      out.append(text.substr(from, at - from));
    }
  }
  return out;
}

}  // namespace kesta
