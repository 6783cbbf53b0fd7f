// UTF-8 stepping shared by the JSON reader and writer and the text helpers: decode one
// scalar value at a time, append one, and repair text that is not UTF-8. Pure
// functions; any thread.
#pragma once

#include <cstddef>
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

// The text with every ill-formed byte replaced by U+FFFD (as a path's name is shown
// when it holds bytes that are not UTF-8).
std::string lossy_utf8(std::string_view bytes);

}  // namespace kesta
