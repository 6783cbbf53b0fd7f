/*
 * Turns titles, authors and stored paths into parts of file names. Text from metadata goes through
 * sanitize_file_name, which replaces characters, trims the ends, guards device names and only then
 * limits the length. The functions keep no state and answer a fallback instead of an empty text.
 */
#include "core/export/file_names.h"

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace kesta {

namespace {

// Counted in UTF-8 bytes, not characters; stays below the usual limit of 255 so that a number and
// extension still fit.
constexpr size_t kMaxNameBytes = 200;

bool is_reserved_device_name(std::string_view text) {
  // Windows reserves these names with an extension too, so "con.txt" is judged by "con".
  std::string_view stem = text.substr(0, text.find('.'));
  std::string upper;
  for (char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

std::string_view without_trailing_dots_and_spaces(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t from = at;
    char32_t c = next_utf8(text, at);
    if (c == kInvalidUtf8) {
      append_utf8(mapped, 0xFFFD);
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      mapped += ' ';
    } else if (c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      // A slash left in would split the name into folders: "AC/DC" becomes "AC-DC".
      mapped += '-';
    } else {
      mapped.append(text.substr(from, at - from));
    }
  }
  std::string_view name = trim(mapped);
  while (name.starts_with('.')) name.remove_prefix(1);
  name = without_trailing_dots_and_spaces(trim(name));
  // Tested after trimming, which can lay such a name bare: " con. " becomes "con", then "_con".
  std::string out = is_reserved_device_name(name) ? "_" + std::string(name) : std::string(name);
  if (out.size() > kMaxNameBytes) {
    // With a three-byte character at bytes 199 to 201, the cut moves from 200 to 199 and drops it
    // whole.
    size_t cut = kMaxNameBytes;
    // Back to the start of the character that the limit falls into.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out.empty() ? "Untitled" : out;
}

std::string sanitize_name_part(std::string_view text) {
  std::string name = sanitize_file_name(text);
  // The length cut comes after the trimming there, so it can leave a new space or full stop at the
  // end.
  std::string_view kept = without_trailing_dots_and_spaces(name);
  return kept.empty() ? "Untitled" : std::string(kept);
}

std::string export_base_name(const Metadata& metadata) {
  if (metadata.authors.empty()) return sanitize_file_name(metadata.title);
  // Joined before the limit applies, so a very long title can push the author out.
  return sanitize_file_name(metadata.title + " - " + metadata.authors.front());
}

std::string short_extension(std::string_view path) {
  // The text after the last full stop of the last component, also for a name that is
  // only a full stop and an extension (".png" gives "png"): a cover named that way
  // still says what it holds.
  std::optional<NameAtDot> split = split_at_last_dot(stored_file_name(path));
  if (!split) return "jpg";
  std::string_view extension = split->after;
  if (extension.empty() || extension.size() > 5) return "jpg";
  for (char c : extension)
    if (!is_ascii_alnum(c)) return "jpg";
  return ascii_lower(extension);
}

}  // namespace kesta
