// Header text for mail: RFC 2047 encoded words for text that is not plain ASCII, and
// the RFC 2231 form of a parameter whose value is not. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta::app {

// Whether the text can stand in a header as it is: printable ASCII and blanks only, no
// "=?" that a reader would take for an encoded word, and short enough for one line.
bool plain_header_text(std::string_view text);

// The UTF-8 text as RFC 2047 encoded words ("=?utf-8?b?...?="), each at most 64
// characters and cut only between whole characters, joined by a folded line break.
std::string encoded_words(std::string_view text);

// `name="value"` when the value is plain ASCII without quotes or backslashes, else the
// RFC 2231 form `name*=utf-8''%XX...` with every byte outside the safe set escaped.
std::string header_parameter(std::string_view name, std::string_view value);

}  // namespace kesta::app
