#include "app/kindle_mail/mail_header.h"

#include <algorithm>

#include "core/crypto/base64.h"
#include "core/text/percent_escapes.h"
#include "core/text/utf8.h"

namespace kesta::app {
namespace {

// Room for text in one header line after its name ("Subject: ") stays under 78.
constexpr std::size_t kPlainLimit = 900;
constexpr std::string_view kWordStart = "=?utf-8?b?";
constexpr std::string_view kWordEnd = "?=";
// 39 bytes make 52 characters of Base64 and a word of 64, which fits a line after
// "Subject: " or another header name with room to spare (RFC 2047 allows 75).
constexpr std::size_t kBytesPerWord = 39;

bool printable_ascii(char c) { return c >= 0x20 && c < 0x7f; }

bool attribute_char(unsigned char c) {
  // RFC 2231 attribute-char: ASCII letters, digits and these marks.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool plain_header_text(std::string_view text) {
  return text.size() <= kPlainLimit && std::all_of(text.begin(), text.end(), printable_ascii) &&
         text.find("=?") == std::string_view::npos;
}

std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  do {
    // Take whole UTF-8 sequences up to the byte budget of one word.
    std::size_t end = at;
    while (end < text.size()) {
      std::size_t length = std::max<std::size_t>(utf8_sequence_length(text, end), 1);
      if (end + length - at > kBytesPerWord && end > at) break;
      end += length;
    }
    if (!out.empty()) out += "\r\n ";
    out += kWordStart;
    out += base64_encode(text.substr(at, end - at));
    out += kWordEnd;
    at = end;
  } while (at < text.size());
  return out;
}

std::string header_parameter(std::string_view name, std::string_view value) {
  bool plain =
      std::all_of(value.begin(), value.end(), [](char c) { return printable_ascii(c) && c != '"' && c != '\\'; });
  if (plain) return std::string(name) + "=\"" + std::string(value) + "\"";
  return std::string(name) + "*=utf-8''" + percent_encode(value, attribute_char);
}

}  // namespace kesta::app
