// UTF-8 stepping shared by the JSON reader and writer and the text helpers: decode one
// scalar value at a time, append one, and repair text that is not UTF-8. Pure
// functions; any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesta {

// The scalar value that starts at text[at], advancing `at` past it. A byte that does
// not start a well-formed sequence (overlong forms, encoded surrogates, values past
// U+10FFFF, cut-off sequences) yields kInvalidUtf8 and advances by one byte.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;
char32_t next_utf8(std::string_view text, std::size_t& at);

// Length of the well-formed sequence at text[at], or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

void append_utf8(std::string& out, char32_t scalar);

bool is_valid_utf8(std::string_view text);

// Where the run of ASCII bytes that starts at text[at] ends: the index of the first
// byte from `at` on with its top bit set, or the text's size.
std::size_t ascii_run_end(std::string_view text, std::size_t at);

// For the byte-parallel scans over eight bytes read from memory into one word: the
// index (0 to 7, in memory order) of the first byte whose top bit is set in `marks`,
// a word in which only top bits are set and at least one is.
constexpr std::size_t first_marked_byte(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  else
    return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
}

// The longest start of the text of at most `limit` bytes that ends at a character
// boundary (a sequence cut short at the limit is left out whole).
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The text with every ill-formed byte replaced by U+FFFD (as a path's name is shown
// when it holds bytes that are not UTF-8).
std::string lossy_utf8(std::string_view bytes);

// The text as a sentence may quote it: whole when it has at most `limit` bytes, else its
// first bytes up to `limit`, cut back to a character's start, and "…". A name or a line
// a file supplies can be of any length; a sentence stays one that a person reads.
std::string quotable_utf8(std::string_view text, std::size_t limit);

}  // namespace kesta
