// The strict JSON reader: one value, optionally surrounded by blanks, with the
// messages and places that decoding errors quote. A repeated key is refused unless
// the caller allows it (then the last one wins); a leading byte-order mark is refused
// unless allowed; nesting deeper than 127 containers is refused rather than risking
// the stack; text that is not UTF-8 and lone surrogate escapes are refused.
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "core/json/json_doc.h"
#include "core/text/debug_quote.h"
#include "core/text/utf8.h"

namespace kesta {

// Turns JSON text into a value tree in one forward pass and, on request, fills a second tree of
// places with the same shape. parse_value picks a routine from the next byte, and arrays and
// objects call back into it for what they hold. The routines share a cursor, a line count, a
// remaining depth and an error slot. A routine that fails fills the slot and returns false, so the
// first failure unwinds the recursion and parse_document hands it to the caller. Line and column
// are written into the message text itself.
std::string position_suffix(JsonPos pos) {
  return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

namespace {

constexpr int kDepthLimit = 128;
// With fewer than 16 members stored, a new key is compared with each of them. From the 17th key on
// a hash index answers, so a large object does not cost quadratic time.
constexpr std::size_t kKeysBeforeIndex = 16;

// Good for one document, since the cursor and error are not reset. It views the text without
// copying, so the text must outlive the parse. The parsing routines keep one contract: true means
// the item was taken and at_ stands just past it, false means error_ is set.
class Parser {
 public:
  Parser(std::string_view text, JsonReadOptions options) : text_(text), options_(options) {}

  CoreResult<Json> parse_document(JsonPosNode* positions) {
    // Skipping the mark moves only the cursor, so its three bytes still count towards columns on
    // the first line. Without the option its first byte reaches parse_value and fails as "expected
    // value".
    if (options_.allow_bom && text_.starts_with("\xEF\xBB\xBF")) {
      at_ = 3;
    }
    Json root;
    if (!parse_value(root, positions)) return fail(std::move(*error_));
    skip_blanks();
    // Anything but blanks after the value is refused: "1 2" stops with at_ at 2 and reports column
    // 3.
    if (at_ < text_.size()) return fail(error_here_peek("trailing characters"));
    return root;
  }

 private:
  // ---- places -------------------------------------------------------------
  // The exact line and column of the byte boundary `index`: the column counts the
  // bytes from the start of its line, so it is the 1-based column of the byte before.
  JsonPos exact_pos(std::size_t index) const {
    std::size_t line_start = 0;
    std::uint32_t line = 1;
    for (std::size_t i = 0; i < index; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return {line, static_cast<std::uint32_t>(index - line_start)};
  }
  // Where the reader stands after what it has taken.
  JsonPos pos_taken() const { return exact_pos(at_); }
  // The next character's column (the last one at the end of the text).
  JsonPos pos_peek() const { return exact_pos(std::min(text_.size(), at_ + 1)); }
  // pos_taken, cheaply, from the lines counted so far (lines only break in blanks,
  // and every blank taken has been counted).
  JsonPos fast_taken() const { return {line_, static_cast<std::uint32_t>(at_ - line_start_)}; }

  // Returns false so that a routine can record its error and give up in one statement.
  bool set_error(std::string message, JsonPos pos) {
    error_ = CoreError::json(message + position_suffix(pos));
    return false;
  }
  CoreError error_here_peek(std::string message) {
    set_error(std::move(message), pos_peek());
    return *error_;
  }
  // Use this while the offending byte is still unread, and fail_taken once the cursor has passed
  // it. Both then name that byte's own column; mixing them up shifts the report by one.
  bool fail_peek(std::string message) { return set_error(std::move(message), pos_peek()); }
  bool fail_taken(std::string message) { return set_error(std::move(message), pos_taken()); }

  // ---- scanning -----------------------------------------------------------
  void skip_blanks() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        line_start_ = at_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++at_;
    }
  }
  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }

  // Takes leading blanks but leaves trailing ones, so the place after a value is its own last
  // byte. `pos` may be null, and then no places are kept.
  bool parse_value(Json& out, JsonPosNode* pos) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    // Must follow skip_blanks and precede any byte of the value: for "  5" this gives column 2,
    // and the place after it is column 3.
    if (pos) pos->before = fast_taken();
    bool ok;
    switch (peek()) {
      case 'n':
        ++at_;
        ok = parse_word("ull");
        if (ok) out = nullptr;
        break;
      case 't':
        ++at_;
        ok = parse_word("rue");
        if (ok) out = true;
        break;
      case 'f':
        ++at_;
        ok = parse_word("alse");
        if (ok) out = false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        ok = parse_number(out);
        break;
      case '"': {
        ++at_;
        std::string text;
        ok = parse_string(text);
        if (ok) out = std::move(text);
        break;
      }
      case '[':
        ok = parse_array(out, pos);
        break;
      case '{':
        ok = parse_object(out, pos);
        break;
      default:
        return fail_peek("expected value");
    }
    if (ok && pos) pos->after = fast_taken();
    return ok;
  }

  // The caller has already taken the first letter. Each byte is taken before it is compared, so
  // "nulx" reports column 4, the "x".
  bool parse_word(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail_taken("EOF while parsing a value");
      const char c = text_[at_++];
      if (c != expected) return fail_taken("expected ident");
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar by hand first, because from_chars is looser: it would stop quietly at
  // the first byte it cannot use, and accepts words such as "inf".
  bool parse_number(Json& out) {
    const std::size_t begin = at_;
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (at_end()) return fail_taken("EOF while parsing a value");
    const char first = text_[at_++];
    if (!is_digit(first)) return fail_taken("invalid number");
    if (first == '0') {
      // A leading zero must stand alone, so "01" is refused while "0", "0.5" and "0e1" go on.
      if (!at_end() && is_digit(peek())) return fail_peek("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++at_;
    }
    bool fraction = false;
    if (!at_end() && peek() == '.') {
      fraction = true;
      ++at_;
      if (at_end()) return fail_peek("EOF while parsing a value");
      if (!is_digit(peek())) return fail_peek("invalid number");
      while (!at_end() && is_digit(peek())) ++at_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      // An exponent alone also makes the number floating point: "1e2" is stored as 100.0, not as
      // the integer 100.
      fraction = true;
      ++at_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
      if (at_end()) return fail_taken("EOF while parsing a value");
      if (!is_digit(text_[at_++])) return fail_taken("invalid number");
      while (!at_end() && is_digit(peek())) ++at_;
    }
    const char* token_begin = text_.data() + begin;
    const char* token_end = text_.data() + at_;
    if (!fraction) {
      std::uint64_t magnitude = 0;
      const char* digits = token_begin + (negative ? 1 : 0);
      const auto parsed = std::from_chars(digits, token_end, magnitude);
      // An integer too large for 64 bits is no error here. 18446744073709551616 fails this
      // conversion and falls through to be read as a double, losing precision.
      if (parsed.ec == std::errc{}) {
        if (!negative) {
          out = magnitude;
          return true;
        }
        // -0 and magnitudes past the signed range are read as floating point.
        if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
          // The magnitude 2^63 has no positive signed counterpart, so negating it after the cast
          // would overflow; the minimum is given directly.
          out = magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
          return true;
        }
      }
    }
    double value = 0;
    const auto parsed = std::from_chars(token_begin, token_end, value);
    if (parsed.ec == std::errc::result_out_of_range) {
      // from_chars reports the same code for too large and too small and leaves `value` untouched.
      // Too small becomes a zero with the number's sign; too large is refused.
      if (underflows(begin, at_)) {
        value = negative ? -0.0 : 0.0;
      } else {
        return fail_taken("number out of range");
      }
    } else if (parsed.ec != std::errc{} || std::isinf(value)) {
      return fail_taken("number out of range");
    }
    out = value;
    return true;
  }

  // Whether the number text in [begin, end) is too small rather than too large.
  bool underflows(std::size_t begin, std::size_t end) const {
    std::string_view token = text_.substr(begin, end - begin);
    if (token.front() == '-') token.remove_prefix(1);
    long exponent = 0;
    const std::size_t e_at = token.find_first_of("eE");
    if (e_at != std::string_view::npos) {
      std::string_view exp_text = token.substr(e_at + 1);
      const bool exp_negative = !exp_text.empty() && exp_text.front() == '-';
      if (!exp_text.empty() && (exp_text.front() == '-' || exp_text.front() == '+')) exp_text.remove_prefix(1);
      long magnitude = 0;
      // The cap keeps a very long exponent from overflowing `long`.
      for (char c : exp_text) magnitude = std::min(magnitude * 10 + (c - '0'), 1000000L);
      exponent = exp_negative ? -magnitude : magnitude;
      token = token.substr(0, e_at);
    }
    // The decimal place of the first non-zero digit decides.
    const std::size_t point = token.find('.');
    const std::string_view whole = token.substr(0, point);
    long magnitude_place;
    const std::size_t first_nonzero = whole.find_first_not_of('0');
    if (first_nonzero != std::string_view::npos) {
      // Counts the digits from the first non-zero one up to the point: "250" gives 3, as 0.250
      // times 10^3.
      magnitude_place = static_cast<long>(whole.size() - first_nonzero);
    } else {
      const std::string_view fraction = point == std::string_view::npos ? "" : token.substr(point + 1);
      const std::size_t nonzero = fraction.find_first_not_of('0');
      if (nonzero == std::string_view::npos) return true;
      // Zeros after the point count downwards: "0.004" gives -2, as 0.4 times 10^-2.
      magnitude_place = -static_cast<long>(nonzero);
    }
    // "1e-400" gives 1 - 400 = -399, too small; "1e400" gives 401, too large. The sign is enough
    // because this is asked only about numbers already found out of range.
    return magnitude_place + exponent <= 0;
  }

  bool parse_hex4(std::uint32_t& value) {
    if (text_.size() - at_ < 4) {
      // Too few bytes remain for four digits, so the cursor moves to the end and the error is
      // placed there.
      at_ = text_.size();
      return fail_taken("EOF while parsing a string");
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      std::uint32_t digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return fail_taken("invalid escape");
      value = value * 16 + digit;
    }
    return true;
  }

  // After the opening quote; leaves the reader after the closing quote.
  bool parse_string(std::string& out) {
    // Each round copies a run of plain ASCII in one append, then deals with the single byte that
    // ended it. Text is added to `out` without clearing it, so callers pass an empty string.
    while (true) {
      const std::size_t run_start = at_;
      while (at_ < text_.size()) {
        const unsigned char c = static_cast<unsigned char>(text_[at_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at_;
      }
      out.append(text_.data() + run_start, at_ - run_start);
      if (at_end()) return fail_taken("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c >= 0x80) {
        // A length of 0 marks a malformed sequence; otherwise the whole character is copied
        // unchanged.
        const std::size_t length = utf8_sequence_length(text_, at_);
        if (length == 0) {
          ++at_;
          return fail_taken("invalid unicode code point");
        }
        out.append(text_.data() + at_, length);
        at_ += length;
        continue;
      }
      if (c < 0x20) {
        // Taken first so that the place includes it. A raw line feed is therefore reported at
        // column 0 of the next line, which only exact_pos can tell, as line_ has not counted it.
        ++at_;
        return fail_taken("control character (\\u0000-\\u001F) found while parsing a string");
      }
      // A backslash escape.
      ++at_;
      if (at_end()) return fail_taken("EOF while parsing a string");
      switch (text_[at_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!parse_unicode_escape(out)) return false;
          break;
        default:
          return fail_taken("invalid escape");
      }
    }
  }

  // After "\u": one escape, or a surrogate pair of two. A surrogate without its
  // partner cannot become UTF-8 text and is refused.
  bool parse_unicode_escape(std::string& out) {
    std::uint32_t first = 0;
    if (!parse_hex4(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_taken("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return true;
    }
    if (at_end()) return fail_taken("EOF while parsing a string");
    if (text_[at_] != '\\') {
      ++at_;
      return fail_taken("unexpected end of hex escape");
    }
    ++at_;
    if (at_end()) return fail_taken("EOF while parsing a string");
    if (text_[at_] != 'u') {
      ++at_;
      return fail_taken("unexpected end of hex escape");
    }
    ++at_;
    std::uint32_t second = 0;
    if (!parse_hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail_taken("lone leading surrogate in hex escape");
    append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  // Called before the opening bracket is taken. The 128th container open at once brings the
  // counter from 1 to 0 and fails; a closed one gives its level back, so siblings do not add up.
  bool enter() {
    if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
    return true;
  }

  bool parse_array(Json& out, JsonPosNode* pos) {
    if (!enter()) return false;
    ++at_;
    out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    bool first = true;
    while (true) {
      skip_blanks();
      if (at_end()) return fail_peek("EOF while parsing a list");
      // Accepts the end of an empty list or one after an element. A bracket after a comma is
      // caught separately below, so "[1,]" is refused.
      if (peek() == ']') break;
      if (!first) {
        if (peek() != ',') return fail_peek("expected `,` or `]`");
        ++at_;
        skip_blanks();
        if (at_end()) return fail_peek("EOF while parsing a value");
        if (peek() == ']') return fail_peek("trailing comma");
      }
      first = false;
      JsonPosNode* child = nullptr;
      // The pointer, like the new element's reference, holds while the child is parsed, since
      // neither list grows until parse_value returns.
      if (pos) child = &pos->children.emplace_back();
      if (!parse_value(elements.emplace_back(), child)) return false;
    }
    ++at_;
    ++depth_left_;
    return true;
  }

  bool parse_object(Json& out, JsonPosNode* pos) {
    if (!enter()) return false;
    ++at_;
    out = Json::object();
    // Used as the plain list it is: indexing by position, appending without the map's
    // own search for the key.
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    // Large objects find repeated keys through an index rather than by scanning.
    std::unordered_map<std::string, std::size_t> index;
    const bool keep_all = options_.allow_duplicate_keys && options_.keep_duplicate_keys;
    bool first = true;
    while (true) {
      skip_blanks();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() == '}') break;
      if (!first) {
        if (peek() != ',') return fail_peek("expected `,` or `}`");
        ++at_;
        skip_blanks();
        if (at_end()) return fail_peek("EOF while parsing a value");
        if (peek() == '}') return fail_peek("trailing comma");
      }
      first = false;
      if (peek() != '"') return fail_peek("key must be a string");
      ++at_;
      std::string key;
      if (!parse_string(key)) return false;
      skip_blanks();
      // Kept until the member is stored, because parsing the value moves the cursor on.
      const JsonPos key_end = fast_taken();

      std::optional<std::size_t> existing;
      if (keep_all) {
        // every member stays, repeats included
      } else if (members.size() >= kKeysBeforeIndex) {
        // Built once, when the 17th key arrives, from the members already stored; later members
        // are added as they are stored.
        if (index.empty())
          for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
        if (auto found = index.find(key); found != index.end()) existing = found->second;
      } else {
        for (std::size_t i = 0; i < members.size(); ++i)
          if (members[i].first == key) existing = i;
      }
      // Checked before the colon and value, so a repeat is reported ahead of faults in what
      // follows it. For {"a":1,"a" :2} the place is column 11, the blank after the second key.
      if (existing && !options_.allow_duplicate_keys)
        return set_error("duplicate field `" + input_excerpt(key) + "`", pos_taken());

      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() != ':') return fail_peek("expected `:`");
      ++at_;

      // Parsed into locals because the destination differs: a new member is appended, while a
      // repeat overwrites. {"a":1,"b":2,"a":3} ends as a = 3, b = 2.
      JsonPosNode child_pos;
      Json value;
      if (!parse_value(value, pos ? &child_pos : nullptr)) return false;
      if (existing) {
        // Allowed repeat: the last value wins, in the first one's place.
        members[*existing].second = std::move(value);
        if (pos) {
          // The places move with the value, so later errors point at the occurrence that won.
          pos->children[*existing] = std::move(child_pos);
          pos->key_ends[*existing] = key_end;
        }
        continue;
      }
      members.emplace_back(std::move(key), std::move(value));
      // Uses the stored key, as `key` has been moved from. An empty index means the object is
      // still small or keeps its repeats.
      if (!index.empty()) index.emplace(members.back().first, members.size() - 1);
      if (pos) {
        // key_ends, children and members grow together, so one index finds a member in all three.
        pos->key_ends.push_back(key_end);
        pos->children.push_back(std::move(child_pos));
      }
    }
    ++at_;
    ++depth_left_;
    return true;
  }

  std::string_view text_;
  JsonReadOptions options_;
  std::size_t at_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  int depth_left_ = kDepthLimit;
  // Set before any routine returns false; parse_document relies on that when it dereferences it.
  std::optional<CoreError> error_;
};

}  // namespace

CoreResult<Json> read_json(std::string_view text, JsonReadOptions options) {
  return Parser(text, options).parse_document(nullptr);
}

// The places are written straight into `doc` during the parse; on failure the partly filled
// document is dropped and only the error is returned.
CoreResult<JsonDoc> read_json_doc(std::string_view text, JsonReadOptions options) {
  JsonDoc doc;
  auto root = Parser(text, options).parse_document(&doc.positions);
  if (!root.ok()) return fail(std::move(root).error());
  doc.root = std::move(root).value();
  return doc;
}

}  // namespace kesta
