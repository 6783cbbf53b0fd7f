/*
 * Quotes text for messages by walking it one UTF-8 character at a time, and shortens long input on
 * a character boundary. debug_quoted copies plain printable ASCII directly, gives a few characters
 * short escapes and asks shows_escaped, which uses ICU's character data, about the rest.
 */
#include "core/text/debug_quote.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "core/text/utf8.h"

namespace kesta {

namespace {
bool shows_escaped(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}
}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    char32_t c = next_utf8(text, at);
    // Replaced before the tests below, so that a bad byte is written out as an ordinary U+FFFD.
    if (c == kInvalidUtf8) c = 0xFFFD;
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (shows_escaped(c)) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string input_excerpt(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < kQuotedInputChars && at < text.size(); ++count) (void)next_utf8(text, at);
  // A text of exactly 80 characters ends here too and gets no "…".
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "…";
}

}  // namespace kesta
