/*
 * Trims white space, lower-cases and composes UTF-8 text, with ICU doing the case and composition
 * work beyond ASCII. Trimming only narrows the view, so its result points into the argument.
 * to_lower and to_nfc answer pure ASCII early without calling ICU, and otherwise build a new
 * string in which ill-formed bytes have become U+FFFD.
 */
#include "core/text/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace kesta {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    const char32_t c = next_utf8(text, next);
    // An ill-formed byte counts as content and stops the trimming.
    if (c == kInvalidUtf8 || !is_white_space(c)) break;
    at = next;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character (at most 4 bytes back).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const char32_t c = next_utf8(text, next);
    // The decoded character must finish exactly at end; otherwise the last bytes are no complete
    // character and stay. For "a" followed by U+3000 (E3 80 80), start goes back from 3 to 1 and
    // the three bytes go together.
    if (c == kInvalidUtf8 || next != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

namespace {

bool all_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (all_ascii(text)) {
    return ascii_lower(text);
  }
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  std::string out;
  if (is_valid_utf8(text)) {
    // Straight from UTF-8 to UTF-8 (root locale: "" names no language), without the
    // round trip through UTF-16.
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    if (U_SUCCESS(status)) return out;
    // A failed call may have written part of its result into out.
    out.clear();
  }
  // UTF-16 takes each ill-formed sequence as U+FFFD on the way in.
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(piece);
  // The root locale keeps the result independent of the device's language; Turkish rules would
  // turn "I" into a dotless i.
  wide.toLower(icu::Locale::getRoot());
  wide.toUTF8String(out);
  return out;
}

std::string to_nfc(std::string_view text) {
  // ASCII text is already in composed form.
  if (all_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(wide, status);
    if (U_SUCCESS(status)) {
      composed.toUTF8String(out);
      return out;
    }
  }
  // Reached when ICU fails: the text comes back uncomposed, though still with U+FFFD for
  // ill-formed bytes.
  wide.toUTF8String(out);
  return out;
}

}  // namespace kesta
