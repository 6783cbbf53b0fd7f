// The stretch of a text that a JSON string holds byte for byte: shared by the writer,
// which copies such stretches whole, and by quick readers, which find a string's end
// with it. Pure; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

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
  // Eight bytes at a time: a byte's top bit is marked when it is below 0x20, or equal
  // to '"' or '\\' (a zero after the XOR). Borrows can mark bytes above a marked one,
  // never below it, so the first mark is exact.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;
  std::uint64_t seen = 0;  // every byte passed, OR-ed together
  while (text.size() - at >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t marks = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                                ((backslash - kOnes) & ~backslash);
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
