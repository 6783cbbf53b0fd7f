#include "core/store/stored_json_scan.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "core/json/json_plain_run.h"
#include "core/text/utf8.h"

namespace kesta::stored_json {

namespace {

// Every reader answers false when the text is not of the plain shape it handles.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++at_;
    }
  }

  bool take(char expected) {
    // The store writes no blanks between tokens: the expected character is usually next.
    if (at_ >= text_.size() || text_[at_] != expected) {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != expected) return false;
    }
    ++at_;
    return true;
  }

  // The next non-blank character, without taking it; '\0' at the end.
  char peek() {
    skip_space();
    return at_ < text_.size() ? text_[at_] : '\0';
  }

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  std::size_t position() const { return at_; }
  void move_to(std::size_t at) { at_ = at; }

  bool null() {
    if (!take('n')) return false;
    if (text_.substr(at_, 3) != "ull") return false;
    at_ += 3;
    return true;
  }

  // A key: a string of plain ASCII without escapes (keys of other shapes are no key
  // these records know, so they are left to the strict reader).
  bool key(std::string_view& out) {
    if (!take('"')) return false;
    const JsonPlainRun run = json_plain_run(text_, at_);
    if (!run.ascii || run.end >= text_.size() || text_[run.end] != '"') return false;
    out = text_.substr(at_, run.end - at_);
    at_ = run.end + 1;
    return true;
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    if (!plain_run()) return false;
    out.assign(run_);
    // Most strings hold no escape and end here, copied once.
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      // A backslash.
      ++at_;
      if (!escape(out)) return false;
      if (!plain_run()) return false;
      out += run_;
    }
  }

  bool string_list(std::vector<std::string>& out) {
    out.clear();
    if (!take('[')) return false;
    if (peek() == ']') {
      ++at_;
      return true;
    }
    // Gathered first, so the list is allocated once at its final size.
    std::string items[8];
    std::size_t count = 0;
    for (;;) {
      std::string item;
      if (!string(item)) return false;
      if (count < std::size(items)) {
        items[count++] = std::move(item);
      } else {
        if (out.empty()) out.assign(std::make_move_iterator(items), std::make_move_iterator(items + count));
        out.push_back(std::move(item));
      }
      if (take(']')) break;
      if (!take(',')) return false;
    }
    if (out.empty()) {
      out.reserve(count);
      for (std::size_t i = 0; i < count; ++i) out.push_back(std::move(items[i]));
    }
    return true;
  }

  bool optional_string(std::optional<std::string>& out) {
    if (peek() == 'n') {
      out.reset();
      return null();
    }
    std::string text;
    if (!string(text)) return false;
    out = std::move(text);
    return true;
  }

  // A JSON number; integral tells whether it had neither fraction nor exponent.
  bool number(std::string_view& token, bool& integral) {
    skip_space();
    std::size_t begin = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size() || !digit(text_[at_])) return false;
    if (text_[at_] == '0') {
      ++at_;
      if (at_ < text_.size() && digit(text_[at_])) return false;
    } else {
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    integral = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      integral = false;
      ++at_;
      if (at_ >= text_.size() || !digit(text_[at_])) return false;
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      integral = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ >= text_.size() || !digit(text_[at_])) return false;
      while (at_ < text_.size() && digit(text_[at_])) ++at_;
    }
    token = text_.substr(begin, at_ - begin);
    return true;
  }

  bool real(double& out) {
    std::string_view token;
    bool integral = false;
    if (!number(token, integral)) return false;
    // Long and negative integers, and tiny or huge values, are left to the strict
    // reader's rules for them.
    if (integral && (token.size() > 17 || token.front() == '-')) return false;
    auto parsed = std::from_chars(token.data(), token.data() + token.size(), out);
    return parsed.ec == std::errc{} && parsed.ptr == token.data() + token.size() && std::isfinite(out);
  }

  bool uint32(std::uint32_t& out) {
    std::string_view token;
    bool integral = false;
    if (!number(token, integral) || !integral || token.front() == '-') return false;
    std::uint64_t value = 0;
    auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
    if (parsed.ec != std::errc{} || value > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Takes the run of bytes up to the next quotation mark, backslash or control
  // character into run_; false when they are not UTF-8.
  bool plain_run() {
    const JsonPlainRun run = json_plain_run(text_, at_);
    run_ = text_.substr(at_, run.end - at_);
    at_ = run.end;
    return run.ascii || is_valid_utf8(run_);
  }

  // Appends the character of the escape after a backslash.
  bool escape(std::string& out) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_++]) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low = 0;
          if (text_.substr(at_, 2) != "\\u") return false;
          at_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(unit));
        return true;
      }
      default:
        return false;
    }
  }

  bool hex4(std::uint32_t& out) {
    if (text_.size() - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      std::uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
      out = out * 16 + d;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view run_;  // the last run plain_run took
};

}  // namespace

std::optional<Metadata> scan_metadata(std::string_view text) {
  Cursor cursor(text);
  Metadata m;
  unsigned seen = 0;
  constexpr unsigned kRequired = (1u << 0) | (1u << 1) | (1u << 5) | (1u << 8);
  if (!cursor.take('{')) return std::nullopt;
  if (cursor.peek() != '}') {
    std::string_view key;
    for (;;) {
      if (!cursor.key(key) || !cursor.take(':')) return std::nullopt;
      unsigned field;
      bool ok;
      if (key == "title")
        field = 0, ok = cursor.string(m.title);
      else if (key == "authors")
        field = 1, ok = cursor.string_list(m.authors);
      else if (key == "language")
        field = 2, ok = cursor.optional_string(m.language);
      else if (key == "publisher")
        field = 3, ok = cursor.optional_string(m.publisher);
      else if (key == "description")
        field = 4, ok = cursor.optional_string(m.description);
      else if (key == "identifiers")
        field = 5, ok = cursor.string_list(m.identifiers);
      else if (key == "series")
        field = 6, ok = cursor.optional_string(m.series);
      else if (key == "series_index") {
        field = 7;
        if (cursor.peek() == 'n') {
          m.series_index.reset();
          ok = cursor.null();
        } else {
          double value = 0;
          ok = cursor.real(value);
          m.series_index = value;
        }
      } else if (key == "tags")
        field = 8, ok = cursor.string_list(m.tags);
      else if (key == "published")
        field = 9, ok = cursor.optional_string(m.published);
      else
        return std::nullopt;
      if (!ok || (seen & (1u << field))) return std::nullopt;
      seen |= 1u << field;
      if (cursor.take('}')) break;
      if (!cursor.take(',')) return std::nullopt;
    }
  } else {
    cursor.take('}');
  }
  if ((seen & kRequired) != kRequired || !cursor.at_end()) return std::nullopt;
  return m;
}

std::optional<ReadingPosition> scan_position(std::string_view text) {
  Cursor cursor(text);
  ReadingPosition position;
  unsigned seen = 0;
  if (!cursor.take('{')) return std::nullopt;
  std::string_view key;
  for (;;) {
    if (!cursor.key(key) || !cursor.take(':')) return std::nullopt;
    unsigned field;
    bool ok;
    if (key == "chapter")
      field = 0, ok = cursor.string(position.chapter);
    else if (key == "offset")
      field = 1, ok = cursor.uint32(position.offset);
    else if (key == "progress")
      field = 2, ok = cursor.real(position.progress);
    else
      return std::nullopt;
    if (!ok || (seen & (1u << field))) return std::nullopt;
    seen |= 1u << field;
    if (cursor.take('}')) break;
    if (!cursor.take(',')) return std::nullopt;
  }
  if (seen != 7u || !cursor.at_end()) return std::nullopt;
  return position;
}

namespace {

// The ten metadata fields in their written order, each with the form of its value.
enum class ValueForm { text, optional_text, texts, number };
struct MetadataField {
  std::string_view key;
  ValueForm form;
};
constexpr MetadataField kMetadataFields[] = {
    {"title", ValueForm::text},
    {"authors", ValueForm::texts},
    {"language", ValueForm::optional_text},
    {"publisher", ValueForm::optional_text},
    {"description", ValueForm::optional_text},
    {"identifiers", ValueForm::texts},
    {"series", ValueForm::optional_text},
    {"series_index", ValueForm::number},
    {"tags", ValueForm::texts},
    {"published", ValueForm::optional_text},
};
constexpr std::size_t kFieldCount = std::size(kMetadataFields);
// The title and the lists must be given; the other fields may be left out.
constexpr bool required(ValueForm form) { return form == ValueForm::text || form == ValueForm::texts; }

// Takes a value of that form with the reader's own function for it.
template <class Reader>
bool value_of(Reader& reader, ValueForm form) {
  switch (form) {
    case ValueForm::text:
      return reader.string();
    case ValueForm::optional_text:
      return reader.optional_string();
    case ValueForm::texts:
      return reader.string_list();
    case ValueForm::number:
      return reader.series_index();
  }
  return false;
}

// The checks behind is_written_metadata, each taking its token from `at` when it has
// the written form.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  bool done() const { return at_ == text_.size(); }
  std::size_t position() const { return at_; }

  // A string as append_json_string writes it: plain runs of UTF-8 and only the escapes
  // it makes (the short ones, and \u00xx in lower case for the other controls).
  bool string() {
    if (!literal("\"")) return false;
    for (;;) {
      const JsonPlainRun run = json_plain_run(text_, at_);
      if (!run.ascii && !is_valid_utf8(text_.substr(at_, run.end - at_))) return false;
      at_ = run.end;
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\' || at_ >= text_.size()) return false;  // a raw control character
      switch (text_[at_++]) {
        case '"':
        case '\\':
        case 'b':
        case 't':
        case 'n':
        case 'f':
        case 'r':
          break;
        case 'u': {
          if (text_.size() - at_ < 4 || text_[at_] != '0' || text_[at_ + 1] != '0') return false;
          const char high = text_[at_ + 2], low = text_[at_ + 3];
          const int value = high == '0' ? 0 : high == '1' ? 16 : -1;
          const int digit = low >= '0' && low <= '9' ? low - '0' : low >= 'a' && low <= 'f' ? low - 'a' + 10 : -1;
          if (value < 0 || digit < 0) return false;
          const int unit = value + digit;
          if (unit == '\b' || unit == '\t' || unit == '\n' || unit == '\f' || unit == '\r') return false;
          at_ += 4;
          break;
        }
        default:
          return false;
      }
    }
  }

  bool optional_string() { return literal("null") || string(); }

  bool string_list() {
    if (!literal("[")) return false;
    if (literal("]")) return true;
    for (;;) {
      if (!string()) return false;
      if (literal("]")) return true;
      if (!literal(",")) return false;
    }
  }

  // null, or a number the quick reader takes whose rewriting gives the same text.
  bool series_index() {
    if (literal("null")) return true;
    const std::size_t begin = at_;
    std::size_t end = text_.find_first_of(",}", begin);
    if (end == std::string_view::npos || end == begin) return false;
    const std::string_view token = text_.substr(begin, end - begin);
    double value = 0;
    Cursor cursor(token);
    if (!cursor.real(value) || !cursor.at_end()) return false;
    std::string written;
    append_json_double(written, value);
    if (written != token) return false;
    at_ = end;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool is_written_metadata(std::string_view text) {
  WrittenForm form(text);
  for (const MetadataField& field : kMetadataFields) {
    if (!form.literal(&field == kMetadataFields ? "{\"" : ",\"") || !form.literal(field.key) || !form.literal("\":") ||
        !value_of(form, field.form))
      return false;
  }
  return form.literal("}") && form.done();
}

namespace {

// Writes the metadata object of a stored text that has the keys in another order, blanks
// or other escapes, value by value as scan_metadata reads it: a string already in its
// written form is copied, any other is read and written again.
class MetadataRewriter {
 public:
  MetadataRewriter(std::string_view text, MetadataScratch& scratch)
      : text_(text), cursor_(text), values_(scratch.values), decoded_(scratch.decoded) {}

  bool read() {
    values_.clear();
    if (!cursor_.take('{')) return false;
    if (cursor_.peek() == '}') return false;  // the required fields are missing
    std::string_view key;
    for (;;) {
      if (!cursor_.key(key) || !cursor_.take(':')) return false;
      const std::size_t field = field_of(key);
      if (field == kFieldCount || ranges_[field].second != 0) return false;
      const std::size_t begin = values_.size();
      if (!value_of(*this, kMetadataFields[field].form)) return false;
      ranges_[field] = {begin, values_.size()};
      if (cursor_.take('}')) break;
      if (!cursor_.take(',')) return false;
    }
    for (std::size_t field = 0; field < kFieldCount; ++field)
      if (required(kMetadataFields[field].form) && ranges_[field].second == 0) return false;
    return cursor_.at_end();
  }

  void write(std::string& out) const {
    out += '{';
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      if (field > 0) out += ',';
      out += '"';
      out += kMetadataFields[field].key;
      out += "\":";
      const auto [begin, end] = ranges_[field];
      if (end == 0)
        out += "null";
      else
        out.append(values_, begin, end - begin);
    }
    out += '}';
  }

 private:
  template <class Reader>
  friend bool value_of(Reader& reader, ValueForm form);

  // The field's place in kMetadataFields; kFieldCount for a key that is none.
  static std::size_t field_of(std::string_view key) {
    std::size_t field = 0;
    while (field < kFieldCount && kMetadataFields[field].key != key) ++field;
    return field;
  }

  bool string() {
    cursor_.skip_space();
    const std::size_t begin = cursor_.position();
    WrittenForm form(text_.substr(begin));
    if (form.string()) {
      values_.append(text_, begin, form.position());
      cursor_.move_to(begin + form.position());
      return true;
    }
    if (!cursor_.string(decoded_)) return false;
    append_json_string(values_, decoded_);
    return true;
  }

  // A value starting with 'n' can only be null.
  bool null() {
    if (!cursor_.null()) return false;
    values_ += "null";
    return true;
  }

  bool optional_string() { return cursor_.peek() == 'n' ? null() : string(); }

  bool string_list() {
    if (!cursor_.take('[')) return false;
    values_ += '[';
    if (cursor_.peek() == ']') {
      cursor_.take(']');
      values_ += ']';
      return true;
    }
    for (;;) {
      if (!string()) return false;
      if (cursor_.take(']')) break;
      if (!cursor_.take(',')) return false;
      values_ += ',';
    }
    values_ += ']';
    return true;
  }

  bool series_index() {
    if (cursor_.peek() == 'n') return null();
    double value = 0;
    if (!cursor_.real(value)) return false;
    append_json_double(values_, value);
    return true;
  }

  std::string_view text_;
  Cursor cursor_;
  std::string& values_;
  std::string& decoded_;
  std::pair<std::size_t, std::size_t> ranges_[kFieldCount] = {};  // an end of 0: not given
};

}  // namespace

std::optional<std::string_view> written_metadata(std::string_view text, MetadataScratch& scratch) {
  if (is_written_metadata(text)) return text;
  MetadataRewriter rewriter(text, scratch);
  if (!rewriter.read()) return std::nullopt;
  scratch.written.clear();
  rewriter.write(scratch.written);
  return std::string_view(scratch.written);
}

}  // namespace kesta::stored_json
