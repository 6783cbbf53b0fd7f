/*
 * Folds ASCII case and cuts file names apart, leaving bytes outside ASCII as they are.
 * file_extension and file_stem both go through extension_dot, which adds the exceptions for hidden
 * files and ".." to the plain cut of split_at_last_dot, so the two agree on where a name divides.
 * The functions that return views hand back parts of the argument, which must outlive them.
 */
#include "core/text/ascii.h"

#include <algorithm>

namespace kesta {

namespace {

// The cut at the extension's dot, if the name has one: a leading dot is no extension's.
std::optional<NameAtDot> extension_dot(std::string_view name) {
  // The plain cut would give ".." the stem "." and an empty extension.
  if (name == "..") return std::nullopt;
  std::optional<NameAtDot> split = split_at_last_dot(name);
  if (!split || split->before.empty()) return std::nullopt;
  return split;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<NameAtDot> split_at_last_dot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return NameAtDot{name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::string_view> file_extension(std::string_view name) {
  std::optional<NameAtDot> split = extension_dot(name);
  if (!split) return std::nullopt;
  return split->after;
}

std::string_view file_stem(std::string_view name) {
  std::optional<NameAtDot> split = extension_dot(name);
  return split ? split->before : name;
}

std::string_view stored_file_name(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  // A path that ends in a separator gives an empty name.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kesta
