// A text in double quotes with escapes, the form in which error messages quote a text
// they found ("string \"abc\"", a failed task's message), and the beginning of such a
// text they quote. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta {

// "\"" + text + "\"": backslash and double quote escaped with a backslash, tab, line
// feed, carriage return and NUL as \t \n \r \0, and characters that do not print
// (controls, format characters, separators other than the space, unassigned and
// private-use code points, combining marks) as \u{hex}. Bytes that are not UTF-8 show
// as U+FFFD.
std::string debug_quoted(std::string_view text);

// A sentence quotes a value it found (an argument, a key, a name, an address) by its
// first kQuotedInputChars characters followed by "…" when there were more: a value of
// megabytes makes a sentence of a line. Every sentence that quotes input quotes this.
// Characters are counted as UTF-8 scalar values, a byte that is not UTF-8 as one.
inline constexpr std::size_t kQuotedInputChars = 80;
std::string input_excerpt(std::string_view text);

}  // namespace kesta
