// Unicode basics every subsystem shares: the White_Space property, trimming with it,
// normalization form C, and full lower-casing (ICU, root locale: no language-specific rules, a capital sigma
// at the end of a word becomes the final sigma). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta {

// Tab, line feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// The text without white space at its ends (a view into the same text).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing. Bytes that are not UTF-8 become U+FFFD first.
std::string to_lower(std::string_view text);

// Normalization form C (composed), so names typed or stored decomposed compare equal
// to composed ones. Bytes that are not UTF-8 become U+FFFD first.
std::string to_nfc(std::string_view text);

}  // namespace kesta
