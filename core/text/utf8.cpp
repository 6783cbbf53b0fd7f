/*
 * Steps through, checks, writes and repairs UTF-8 held in byte views. utf8_sequence_length decides
 * what is well formed: next_utf8, is_valid_utf8 and lossy_utf8 ask it first and move on by the
 * length it gives, 0 meaning that no good sequence starts there. ascii_run_end lets validation
 * pass over long ASCII stretches without that question. Nothing is kept between calls; the caller
 * holds the index.
 */
#include "core/text/utf8.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kesta {

// `at` may equal the size but not exceed it: the subtractions below are unsigned and would wrap to
// a huge count.
std::size_t ascii_run_end(std::string_view text, std::size_t at) {
  // Stored texts are mostly ASCII: many bytes at a time while none has its top bit.
#if defined(__SSE2__)
  while (text.size() - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // One bit a byte, in memory order: the byte's top bit.
    if (const auto top = static_cast<unsigned>(_mm_movemask_epi8(bytes))) return at + std::countr_zero(top);
    at += 16;
  }
#endif
  constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;
  while (text.size() - at >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    // On a little-endian machine, "ab" followed by C3 sets bit 23 as the lowest mark, and 23 / 8
    // gives byte 2.
    if (std::uint64_t top = word & kTopBits) return at + first_marked_byte(top);
    at += sizeof word;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

// Reads text[at] without a check, so `at` must be below the size.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t left = text.size() - at;
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return 1;
  const auto cont = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  // C0 and C1 are no lead bytes: they could only spell values below 0x80 in an overlong form.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(at + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char b1 = byte(at + 1);
    // E0 needs A0..BF (no overlong form); ED needs 80..9F (no encoded surrogates).
    const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
    return b1 >= low && b1 <= high && cont(at + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char b1 = byte(at + 1);
    // F0 followed by less than 90 would be overlong (below U+10000); F4 followed by more than 8F
    // would pass U+10FFFF.
    const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
    return b1 >= low && b1 <= high && cont(at + 2) && cont(at + 3) ? 4 : 0;
  }
  return 0;
}

char32_t next_utf8(std::string_view text, std::size_t& at) {
  const std::size_t length = utf8_sequence_length(text, at);
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  char32_t scalar;
  switch (length) {
    case 1:
      scalar = byte(at);
      break;
    case 2:
      // The masks strip the length and continuation marks: C3 A9 gives 03 << 6 | 29, which is
      // U+00E9.
      scalar = ((byte(at) & 0x1F) << 6) | (byte(at + 1) & 0x3F);
      break;
    case 3:
      scalar = ((byte(at) & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
      break;
    case 4:
      scalar = ((byte(at) & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) | ((byte(at + 2) & 0x3F) << 6) |
               (byte(at + 3) & 0x3F);
      break;
    default:
      // Moving on even here is what lets a caller's loop end on malformed input.
      ++at;
      return kInvalidUtf8;
  }
  at += length;
  return scalar;
}

// Expects a scalar value and does not check it; kInvalidUtf8 has to be replaced before it gets
// here. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = ascii_run_end(text, 0); at < text.size(); at = ascii_run_end(text, at)) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

namespace {
// How many bytes at `at` form the start of a sequence that was cut short: the
// "maximal subpart" that one U+FFFD stands for. At least 1.
std::size_t ill_formed_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(at);
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    need = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  // E2 82 before "A" gives 2, so both bytes share one U+FFFD and the "A" survives. E0 80 gives 1,
  // as 80 is below A0; the 80 is then judged by itself.
  std::size_t length = 1;
  for (; length < need && at + length < text.size(); ++length) {
    const unsigned char b = byte(at + length);
    const bool ok = length == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
    if (!ok) break;
  }
  return length;
}
}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a head start: a single bad byte grows to the three bytes of U+FFFD, so the result can be
  // longer still.
  out.reserve(bytes.size() + 8);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      at += ill_formed_length(bytes, at);
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] exists because the size is above the limit. For "a" and U+00E9 (61 C3 A9) with limit
  // 2, byte 2 is a continuation, so the cut moves back to 1 and leaves "a".
  std::size_t end = limit;
  // Back over continuation bytes to the start of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string quotable_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The limit does not count the ellipsis, so a shortened text can exceed it by the ellipsis's own
  // bytes.
  return std::string(utf8_prefix(text, limit)) + "\u2026";
}

}  // namespace kesta
