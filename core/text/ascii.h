// ASCII rules shared by names of every kind, each settled here once: case folding of
// A–Z alone (file extensions, tag and element names, identifiers; full Unicode
// lower-casing is to_lower in unicode.h), and the parts of a file name. Pure; any
// thread.
//
// A file name's extension is the text after its last ".", and its stem what comes
// before that dot. A name without a dot, one whose only dot is its first character
// (".epub", a hidden file), and ".." have no extension and are their own stem; "book."
// has the empty extension and the stem "book". What a caller does with a missing or
// unusable extension ("bin", "jpg", no format) stays with the caller. A stored path's
// file name is its text after the last "/" or "\" (stored paths may have been written
// with either); a file system path's is path.filename(). Every split of a name at its
// last dot goes through split_at_last_dot, so these rules are written once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesta {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Same length in bytes and the same bytes once A to Z are mapped onto a to z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Only 0-9 and a-f (the empty text passes).
bool is_lower_hex(std::string_view text);

// The views point into the argument.
// The name cut at its last dot, the dot itself in neither part; nothing for a name
// without one. No other rule applies: ".png" gives "" and "png", ".." gives "." and "".
// For the few callers that read a leading dot as the start of an extension (a cover
// named ".png" still says what it holds); others take file_extension and file_stem.
struct NameAtDot {
  std::string_view before;
  std::string_view after;
};
std::optional<NameAtDot> split_at_last_dot(std::string_view name);
std::optional<std::string_view> file_extension(std::string_view name);
std::string_view file_stem(std::string_view name);
std::string_view stored_file_name(std::string_view path);

}  // namespace kesta
