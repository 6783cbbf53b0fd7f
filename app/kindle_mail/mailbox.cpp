#include "app/kindle_mail/mailbox.h"

#include <algorithm>

#include "app/kindle_mail/mail_header.h"
#include "core/text/utf8.h"

namespace kesta::app {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// RFC 5322 atext (ASCII).
bool is_atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// One or more atoms of atext joined by single dots.
bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;
    } else if (!is_atext(text[i])) {
      return false;
    }
  }
  return true;
}

// "[...]" with printable ASCII inside other than brackets and backslash.
bool is_address_literal(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  std::string_view inside = text.substr(1, text.size() - 2);
  return std::all_of(inside.begin(), inside.end(),
                     [](char c) { return c > 0x20 && c < 0x7f && c != '[' && c != ']' && c != '\\'; });
}

bool is_address(std::string_view text) {
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = text.substr(0, at);
  std::string_view domain = text.substr(at + 1);
  return is_dot_atom(local) && (is_dot_atom(domain) || is_address_literal(domain));
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A display name written as words: atext, dots (common in names, allowed by the
// obsolete phrase form), blanks and any non-ASCII character.
std::optional<std::string> phrase(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x80 && c != ' ' && c != '.' && !is_atext(static_cast<char>(c))) return std::nullopt;
  }
  return std::string(text);
}

// A quoted display name: the text between the quotes with its backslash escapes undone.
std::optional<std::string> quoted(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return std::nullopt;
    if (c == '\\') {
      if (i + 2 >= text.size()) return std::nullopt;
      c = text[++i];
    }
    out += c;
  }
  return out;
}

// Unquoted, a name is words of atext between single blanks: a reader drops blanks at
// either end and folds a run of them into one, so a name of blanks alone would read
// back as no name at all.
bool needs_quotes(std::string_view name) {
  if (name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string_view::npos) return true;
  return !std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || is_atext(c); });
}

}  // namespace

std::optional<Mailbox> parse_mailbox(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  text = trim_blanks(text);
  if (text.empty()) return std::nullopt;
  if (text.back() != '>') {
    if (!is_address(text)) return std::nullopt;
    return Mailbox{{}, std::string(text)};
  }
  // The angle brackets open after the display name; a quoted name may itself hold "<".
  std::size_t open = std::string_view::npos;
  if (text.front() == '"') {
    std::size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;
    }
    open = text.find('<', i);
  } else {
    open = text.find('<');
  }
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(open + 1, text.size() - open - 2);
  if (!is_address(address)) return std::nullopt;
  std::string_view written_name = trim_blanks(text.substr(0, open));
  std::optional<std::string> name = written_name.starts_with('"') ? quoted(written_name) : phrase(written_name);
  if (!name) return std::nullopt;
  return Mailbox{std::move(*name), std::string(address)};
}

std::string mailbox_header_text(const Mailbox& mailbox) {
  if (mailbox.name.empty()) return mailbox.address;
  std::string name;
  if (!plain_header_text(mailbox.name)) {
    name = encoded_words(mailbox.name);
  } else if (needs_quotes(mailbox.name)) {
    name = "\"";
    for (char c : mailbox.name) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += '"';
  } else {
    name = mailbox.name;
  }
  return name + " <" + mailbox.address + ">";
}

}  // namespace kesta::app
