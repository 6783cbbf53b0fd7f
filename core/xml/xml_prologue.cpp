#include "core/xml/xml_prologue.h"

#include <algorithm>
#include <array>

#include "core/text/ascii.h"

namespace kesta::xml {

namespace {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// In each of these every byte below 0x80 is the ASCII character and no byte above it
// joins with a following one into another character, so markup read from the raw bytes
// is the markup the decoded text holds.
constexpr std::array<std::string_view, 37> kPlainEncodings = {
    "utf-8",        "utf8",         "us-ascii",     "ascii",        "iso-8859-1",   "latin1",       "iso-8859-2",
    "latin2",       "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",
    "iso-8859-9",   "iso-8859-10",  "iso-8859-11",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
    "windows-1257", "windows-1258", "cp1250",       "cp1251",       "cp1252",       "koi8-r",       "koi8-u",
    "tis-620",      "windows-874",
};

class Reader {
 public:
  Reader(std::string_view text, Subset subset) : text_(text), subset_(subset) {}

  std::optional<Prologue> read() {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    skip_spaces();
    // The declaration may stand only first; its encoding decides how everything after
    // it is decoded.
    if (starts_with_pi_named_xml()) {
      if (!read_declaration()) return std::nullopt;
    }
    bool doctype_seen = false;
    for (;;) {
      skip_spaces();
      if (at_ >= text_.size() || text_[at_] != '<') return std::nullopt;
      std::string_view rest = text_.substr(at_);
      if (rest.starts_with("<!--")) {
        if (!skip_past("-->", at_ + 4)) return std::nullopt;
      } else if (rest.starts_with("<?")) {
        if (starts_with_pi_named_xml()) return std::nullopt;  // a declaration out of place
        if (!skip_past("?>", at_ + 2)) return std::nullopt;
      } else if (rest.starts_with("<!DOCTYPE")) {
        if (doctype_seen) return std::nullopt;
        doctype_seen = true;
        at_ += 9;
        std::optional<bool> subset = read_doctype();
        if (!subset) return std::nullopt;
        if (*subset) {
          if (subset_ == Subset::stop) return Prologue{.internal_subset = true, .root = {}};
          if (!read_subset()) return std::nullopt;
          saw_subset_ = true;
        }
      } else if (rest.starts_with("<!")) {
        return std::nullopt;  // nothing else of that form may stand before the first element
      } else {
        std::size_t end = at_ + 1;
        while (end < text_.size() && !is_space(text_[end]) && text_[end] != '>' && text_[end] != '/') ++end;
        if (end >= text_.size() || end == at_ + 1) return std::nullopt;
        return Prologue{.internal_subset = saw_subset_, .root = text_.substr(at_ + 1, end - at_ - 1)};
      }
    }
  }

 private:
  void skip_spaces() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  }

  // Whether the text continues with at least one blank; skips them.
  bool spaces() {
    std::size_t before = at_;
    skip_spaces();
    return at_ > before;
  }

  bool skip_past(std::string_view close, std::size_t from) {
    std::size_t end = text_.find(close, std::min(from, text_.size()));
    if (end == std::string_view::npos) return false;
    at_ = end + close.size();
    return true;
  }

  // "<?xml" followed by a blank or "?>", in any case (a target of that name is reserved).
  bool starts_with_pi_named_xml() const {
    std::string_view rest = text_.substr(at_);
    if (rest.size() < 6 || !rest.starts_with("<?") || !equal_ignoring_ascii_case(rest.substr(2, 3), "xml"))
      return false;
    return is_space(rest[5]) || rest.substr(5).starts_with("?>");
  }

  // The declaration, up to its "?>": an encoding named in it must be a plain one. A
  // decoder that looks for the encoding stops at the first ">", never later than here.
  bool read_declaration() {
    std::size_t start = at_;
    if (!skip_past("?>", at_ + 5)) return false;
    // In any case: whoever decodes the bytes may look for the name so.
    const std::string declaration = ascii_lower(text_.substr(start, at_ - start));
    std::size_t found = declaration.find("encoding");
    if (found == std::string_view::npos) return true;
    std::string_view rest = std::string_view(declaration).substr(found + 8);
    auto trim = [&rest] {
      while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    };
    trim();
    if (!rest.starts_with('=')) return false;
    rest.remove_prefix(1);
    trim();
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return false;
    std::size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return false;
    std::string_view name = rest.substr(1, close - 1);
    // A second "encoding" after the first is no declaration a parser accepts.
    if (declaration.find("encoding", found + 8) != std::string_view::npos) return false;
    return std::find(kPlainEncodings.begin(), kPlainEncodings.end(), name) != kPlainEncodings.end();
  }

  // A quoted literal, either quote, ">" and "<" allowed inside.
  bool literal() {
    if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
    std::size_t close = text_.find(text_[at_], at_ + 1);
    if (close == std::string_view::npos) return false;
    at_ = close + 1;
    return true;
  }

  // After "<!DOCTYPE": blanks, a name, an optional external identifier, then "[" (an
  // internal subset: true) or ">" (false). Nothing for anything else.
  std::optional<bool> read_doctype() {
    if (!spaces()) return std::nullopt;
    std::size_t name = at_;
    while (at_ < text_.size() && !is_space(text_[at_]) && text_[at_] != '>' && text_[at_] != '[' && text_[at_] != '"' &&
           text_[at_] != '\'' && text_[at_] != '<')
      ++at_;
    if (at_ == name) return std::nullopt;
    bool blank = spaces();
    std::string_view rest = text_.substr(at_);
    if (blank && rest.starts_with("SYSTEM")) {
      at_ += 6;
      if (!spaces() || !literal()) return std::nullopt;
    } else if (blank && rest.starts_with("PUBLIC")) {
      at_ += 6;
      if (!spaces() || !literal() || !spaces() || !literal()) return std::nullopt;
    }
    skip_spaces();
    if (at_ >= text_.size()) return std::nullopt;
    if (text_[at_] == '[') return true;
    if (text_[at_] != '>') return std::nullopt;
    ++at_;
    return false;
  }

  // At "[": the internal subset's declarations, comments, processing instructions and
  // parameter entity references, up to "]", blanks and the ">" that ends the document
  // type. Quoted literals inside a declaration may hold ">", "]" or "<!--".
  bool read_subset() {
    ++at_;
    for (;;) {
      skip_spaces();
      if (at_ >= text_.size()) return false;
      std::string_view rest = text_.substr(at_);
      if (rest.starts_with("]")) {
        ++at_;
        skip_spaces();
        if (at_ >= text_.size() || text_[at_] != '>') return false;
        ++at_;
        return true;
      }
      if (rest.starts_with("<!--")) {
        if (!skip_past("-->", at_ + 4)) return false;
      } else if (rest.starts_with("<?")) {
        if (!skip_past("?>", at_ + 2)) return false;
      } else if (rest.starts_with("<!")) {
        at_ += 2;
        while (at_ < text_.size() && text_[at_] != '>') {
          if (text_[at_] == '"' || text_[at_] == '\'') {
            if (!literal()) return false;
          } else if (text_[at_] == '<') {
            return false;
          } else {
            ++at_;
          }
        }
        if (at_ >= text_.size()) return false;
        ++at_;
      } else if (rest.starts_with("%")) {
        if (!skip_past(";", at_ + 1)) return false;
      } else {
        return false;
      }
    }
  }

  std::string_view text_;
  Subset subset_;
  std::size_t at_ = 0;
  bool saw_subset_ = false;
};

}  // namespace

std::optional<Prologue> read_prologue(std::string_view text, Subset subset) {
  return Reader(text.substr(0, kMaxPrologueBytes), subset).read();
}

}  // namespace kesta::xml
