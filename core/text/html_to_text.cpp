// Two passes. The first walks the input once: text is copied, tags become nothing or
// the breaks they stand for, references are decoded where they are known. The second
// turns the result into words joined by single spaces, lines joined by one line break,
// and paragraphs (lines separated by blank ones) by two.
#include "core/text/html_to_text.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace kesta {

namespace {

// A reference's name is gathered up to this many bytes before it is given up on.
constexpr std::size_t kMaxReferenceBytes = 9;

void apply_tag(std::string_view tag, std::string& out) {
  const bool closing = !tag.empty() && tag.front() == '/';
  std::size_t at = 0;
  while (at < tag.size() && tag[at] == '/') ++at;
  std::string name;
  while (at < tag.size() && is_ascii_alnum(tag[at])) {
    name += ascii_lower(tag[at++]);
  }
  if (name == "br") {
    out += '\n';
  } else if (name == "li") {
    out += "\n\n";
  } else if (closing && (name == "p" || name == "div" || name == "blockquote" ||
                         (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6'))) {
    out += "\n\n";
  }
}

std::optional<std::string_view> named_reference(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"lt", "<"},         {"gt", ">"},         {"amp", "&"},         {"quot", "\""},      {"apos", "'"},
      {"nbsp", " "},       {"mdash", "\u2014"}, {"ndash", "\u2013"},  {"lsquo", "\u2018"}, {"rsquo", "\u2019"},
      {"ldquo", "\u201C"}, {"rdquo", "\u201D"}, {"hellip", "\u2026"},
  };
  for (const auto& [key, text] : kNames)
    if (key == name) return text;
  return std::nullopt;
}

// "#" and decimal digits, or "#x"/"#X" and hex digits, naming a Unicode scalar value.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

void decode_reference(std::string_view name, std::string& out) {
  if (auto text = named_reference(name)) {
    out += *text;
  } else if (auto scalar = numeric_reference(name)) {
    append_utf8(out, *scalar);
  } else {
    out += '&';
    out += name;
    out += ';';
  }
}

std::string first_pass(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '<') {
      const std::size_t close = text.find('>', at + 1);
      const std::size_t end = close == std::string_view::npos ? text.size() : close;
      apply_tag(text.substr(at + 1, end - at - 1), out);
      at = close == std::string_view::npos ? text.size() : close + 1;
    } else if (c == '&') {
      // A reference's name holds only ASCII letters, digits and "#": anything else (a
      // blank, "<", the end of the input) ends it unterminated, so a bare "&" never
      // swallows the markup after it. An unterminated reference is copied as written,
      // and the character that stopped the gathering is read again as ordinary input.
      std::size_t scan = at + 1;
      while (scan < text.size() && scan - (at + 1) < kMaxReferenceBytes &&
             (is_ascii_alnum(text[scan]) || text[scan] == '#'))
        ++scan;
      if (scan < text.size() && text[scan] == ';') {
        decode_reference(text.substr(at + 1, scan - at - 1), out);
        at = scan + 1;
      } else {
        out.append(text.substr(at, scan - at));
        at = scan;
      }
    } else {
      out += c;
      ++at;
    }
  }
  return out;
}

// The words of one line joined by single spaces; empty for a blank line.
std::string tidy_line(std::string_view line) {
  std::string out;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  const auto end_word = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(line.substr(word_start, end - word_start));
    word_start = std::string_view::npos;
  };
  while (at < line.size()) {
    const std::size_t start = at;
    const char32_t c = next_utf8(line, at);
    if (c != kInvalidUtf8 && is_white_space(c)) {
      end_word(start);
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  end_word(line.size());
  return out;
}

std::string second_pass(std::string_view text) {
  std::string out;
  bool blank_since_last = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string words = tidy_line(line);
    if (words.empty()) {
      blank_since_last = true;
    } else {
      if (!out.empty()) out += blank_since_last ? "\n\n" : "\n";
      out += words;
      blank_since_last = false;
    }
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  if (html.empty()) return {};
  const std::string valid = lossy_utf8(html);
  return second_pass(first_pass(valid));
}

bool holds_markup(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 1 >= text.size()) return false;
    char next = text[at + 1];
    if (next == '/' || next == '!' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) return true;
  }
  return false;
}

}  // namespace kesta
