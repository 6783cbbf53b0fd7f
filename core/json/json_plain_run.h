// The stretch of a text that a JSON string holds byte for byte: shared by the writer,
// which copies such stretches whole, and by quick readers, which find a string's end
// with it. Pure; any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/utf8.h"

namespace kesta {

// The run of bytes from a starting index that need no escape in a JSON string: it ends
// at the first quotation mark, backslash or control character (U+0000 to U+001F), or
// at the text's end. Bytes of non-ASCII characters belong to the run; whether they
// form UTF-8 is for the caller to check, which a run of ASCII bytes spares it.
struct JsonPlainRun {
  std::size_t end = 0;
  bool ascii = true;  // no byte of the run has its top bit set
};

inline JsonPlainRun json_plain_run(std::string_view text, std::size_t at) {
  std::uint64_t seen = 0;  // the bytes passed, OR-ed together: only their top bits count
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor compares them at once; each mask has
  // one bit a byte, in memory order.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (text.size() - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // A byte is a control character when max(byte, 0x1F) is 0x1F, compared unsigned.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(special));
    const auto top_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (stops != 0) {
      const auto stop = static_cast<unsigned>(std::countr_zero(stops));
      const bool ascii = seen == 0 && (top_bits & ((1u << stop) - 1)) == 0;
      return {at + stop, ascii};
    }
    if (top_bits != 0) seen = 0x80;
    at += 16;
  }
#endif
  // Eight bytes at a time: a byte's top bit is marked when it is below 0x20, or equal
  // to '"' or '\\' (a zero after the XOR). Borrows can mark bytes above a marked one,
  // never below it, so the first mark is exact.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;
  while (text.size() - at >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    const std::uint64_t quote_zero = word ^ (kOnes * '"');
    const std::uint64_t backslash_zero = word ^ (kOnes * '\\');
    const std::uint64_t marks = ((word - kOnes * 0x20) & ~word) | ((quote_zero - kOnes) & ~quote_zero) |
                                ((backslash_zero - kOnes) & ~backslash_zero);
    if (const std::uint64_t top = marks & kTopBits) {
      const std::size_t stop = first_marked_byte(top);
      for (std::size_t i = 0; i < stop; ++i) seen |= static_cast<unsigned char>(text[at + i]);
      return {at + stop, (seen & kTopBits) == 0};
    }
    seen |= word;
    at += sizeof word;
  }
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    seen |= c;
  }
  return {at, (seen & kTopBits) == 0};
}

}  // namespace kesta
