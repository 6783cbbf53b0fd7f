/*
 * Splits an XML text into events, one for each call, whose names and contents are views into that
 * text rather than copies. XmlReader::next handles plain text and the end itself and hands
 * whatever starts with "<" to read_markup, which keeps a stack of open element names to match
 * closing tags against. A tag's attributes stay one raw stretch for AttributeReader to split, and
 * references stay undecoded until unescape is called. A markup error ends the reading for good,
 * while a bad attribute is only marked and the next one can still be read.
 */
#include "core/xml/xml_reader.h"

#include <algorithm>
#include <charconv>

#include "core/text/utf8.h"

namespace kesta::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only the text is folded to upper case, so the prefix must be given in upper case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::string quoted_name(std::string_view name) { return "</" + std::string(name) + ">"; }

}  // namespace

// Cuts at the first colon: "svg:path" gives "path", and a name without a colon comes back whole.
std::string_view local_name(std::string_view qualified_name) {
  size_t colon = qualified_name.find(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

std::string_view Event::local_name() const { return xml::local_name(name); }

// ---------------------------------------------------------------------------------
// Attributes

std::optional<Attribute> AttributeReader::next() {
  // Each attribute returned, even a malformed one, moves pos_ forward, so a loop until nothing
  // comes back ends.
  const std::string_view t = text_;
  while (pos_ < t.size() && is_space(t[pos_])) ++pos_;
  // A "/" can only stand here in malformed text; skip it like the space it replaces.
  while (pos_ < t.size() && (t[pos_] == '/' || is_space(t[pos_]))) ++pos_;
  if (pos_ >= t.size()) return std::nullopt;

  Attribute a;
  size_t name_start = pos_;
  while (pos_ < t.size() && !is_space(t[pos_]) && t[pos_] != '=') ++pos_;
  a.name = t.substr(name_start, pos_ - name_start);
  size_t after_name = pos_;
  while (pos_ < t.size() && is_space(t[pos_])) ++pos_;

  // Returns the attribute with what was read so far, so the caller still learns the name.
  auto malformed = [&](std::string message) {
    a.problem = Attribute::Problem::Malformed;
    a.message = std::move(message);
    return a;
  };
  if (pos_ >= t.size() || t[pos_] != '=') {
    // A name without a value; what follows starts the next attribute.
    pos_ = after_name;
    return malformed("attribute '" + std::string(a.name) + "' has no value");
  }
  ++pos_;  // "="
  while (pos_ < t.size() && is_space(t[pos_])) ++pos_;
  if (pos_ >= t.size()) return malformed("attribute '" + std::string(a.name) + "' has no value");
  char quote = t[pos_];
  if (quote != '"' && quote != '\'') {
    while (pos_ < t.size() && !is_space(t[pos_])) ++pos_;
    // The unquoted value has been passed over up to the next blank, so in a=1 b="2" the next call
    // reads b normally.
    return malformed("the value of attribute '" + std::string(a.name) + "' is not in quotes");
  }
  size_t close = t.find(quote, pos_ + 1);
  if (close == std::string_view::npos) {
    // Without a closing quote there is no telling where the next attribute starts, so the rest is
    // given up and the next call returns nothing.
    pos_ = t.size();
    return malformed("the value of attribute '" + std::string(a.name) + "' has no closing quote");
  }
  a.value = t.substr(pos_ + 1, close - pos_ - 1);
  pos_ = close + 1;
  // Tested only after the value is consumed, so reading goes on behind it. Malformed attributes
  // return before seen_before and do not count as a first use of their name.
  if (a.name.empty()) return malformed("an attribute value without a name");
  if (seen_before(a.name)) {
    a.problem = Attribute::Problem::Duplicate;
    a.message = "attribute '" + std::string(a.name) + "' is repeated";
  }
  return a;
}

// Searches a short list while names are few, which spares a set for ordinary tags. The 17th
// distinct name copies the whole list into seen_set_, and from then on only the set is asked and
// added to, so a tag with very many attributes does not cost quadratic time.
bool AttributeReader::seen_before(std::string_view name) {
  constexpr size_t kNamesBeforeSet = 16;
  if (!seen_set_.empty()) return !seen_set_.insert(name).second;
  if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) return true;
  seen_.push_back(name);
  if (seen_.size() > kNamesBeforeSet) seen_set_.insert(seen_.begin(), seen_.end());
  return false;
}

// ---------------------------------------------------------------------------------
// Events

CoreResult<Event> XmlReader::error(std::string message) {
  // Remembered so that each later call to next() repeats this error instead of reading on from an
  // uncertain position.
  failed_ = CoreError::xml(std::move(message));
  return fail(*failed_);
}

CoreResult<Event> XmlReader::next() {
  if (failed_) return fail(*failed_);
  const std::string_view t = text_;
  Event e;
  // `at` and `after` bound the event in the text; the next event starts where this one's `after`
  // points.
  e.at = pos_;
  // pos_ stays put here, so further calls keep returning Eof.
  if (pos_ >= t.size()) {
    e.kind = EventKind::Eof;
    e.after = pos_;
    return e;
  }
  if (t[pos_] != '<') {
    size_t lt = t.find('<', pos_);
    if (lt == std::string_view::npos) lt = t.size();
    e.kind = EventKind::Text;
    e.content = t.substr(pos_, lt - pos_);
    pos_ = lt;
    e.after = pos_;
    return e;
  }
  return read_markup();
}

CoreResult<Event> XmlReader::read_markup() {
  const std::string_view t = text_;
  const size_t start = pos_;
  Event e;
  e.at = start;
  std::string_view rest = t.substr(start + 1);

  // Delimited forms: everything up to a fixed closing text.
  auto delimited = [&](EventKind kind, size_t open_length, std::string_view close,
                       const char* what) -> CoreResult<Event> {
    // The search starts behind the opening text, so the dashes of "<!-->" cannot also serve as its
    // closing.
    size_t content_start = start + open_length;
    size_t end = t.find(close, content_start);
    if (end == std::string_view::npos)
      return error(std::string(what) + " starting at byte " + std::to_string(start) + " is not closed");
    e.kind = kind;
    e.content = t.substr(content_start, end - content_start);
    pos_ = end + close.size();
    e.after = pos_;
    return e;
  };

  // Comments and CDATA sections must be tested before the general "!" case below, which accepts
  // nothing but a document type.
  if (rest.starts_with("!--")) return delimited(EventKind::Comment, 4, "-->", "a comment");
  if (rest.starts_with("![CDATA[")) return delimited(EventKind::CData, 9, "]]>", "a CDATA section");
  if (rest.starts_with("?")) {
    CoreResult<Event> pi = delimited(EventKind::PI, 2, "?>", "a processing instruction");
    if (pi.ok()) {
      std::string_view c = pi->content;
      // The blank matters: "xml version=..." is the declaration, while "xml-stylesheet ..." stays
      // a processing instruction.
      if (c.starts_with("xml") && (c.size() == 3 || is_space(c[3]))) pi->kind = EventKind::Decl;
    }
    return pi;
  }
  if (rest.starts_with("!")) {
    if (!starts_with_ignoring_case(rest.substr(1), "DOCTYPE"))
      return error("unknown markup '<!' at byte " + std::to_string(start));
    // Skipped as a whole: nested markup of an internal subset is only counted, quoted
    // texts are passed over, nothing inside is read.
    size_t i = start + 2 + 7;
    // Starts at 1 for the declaration's own "<". In <!DOCTYPE a [<!ELEMENT b ANY>]> the count goes
    // 1, 2, 1, 0, and the last ">" ends it.
    int depth = 1;
    char quote = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        ++depth;
      } else if (c == '>' && --depth == 0) {
        break;
      }
    }
    if (i >= t.size())
      return error("the document type declaration starting at byte " + std::to_string(start) + " is not closed");
    e.kind = EventKind::DocType;
    e.content = t.substr(start + 9, i - start - 9);
    pos_ = i + 1;
    e.after = pos_;
    return e;
  }

  if (rest.starts_with("/")) {
    size_t gt = t.find('>', start + 2);
    if (gt == std::string_view::npos)
      return error("the closing tag starting at byte " + std::to_string(start) + " is not closed");
    std::string_view inner = t.substr(start + 2, gt - start - 2);
    // Blanks may follow the name, so "</a >" closes "a".
    size_t name_end = 0;
    while (name_end < inner.size() && !is_space(inner[name_end])) ++name_end;
    e.kind = EventKind::End;
    e.name = inner.substr(0, name_end);
    // Must come before the comparison, since back() on an empty stack is undefined.
    if (open_.empty())
      return error("the closing tag " + quoted_name(e.name) + " at byte " + std::to_string(start) +
                   " closes no element");
    // Names are compared as written, prefix and letter case included.
    if (open_.back() != e.name)
      return error("the closing tag " + quoted_name(e.name) + " at byte " + std::to_string(start) + " does not match " +
                   quoted_name(open_.back()));
    open_.pop_back();
    pos_ = gt + 1;
    e.after = pos_;
    return e;
  }

  // A start or empty-element tag; a ">" inside a quoted attribute value does not end it.
  size_t i = start + 1;
  char quote = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i >= t.size()) return error("the tag starting at byte " + std::to_string(start) + " is not closed");
  std::string_view inner = t.substr(start + 1, i - start - 1);
  // All quotes are closed by now, so a final "/" lies outside any quoted value: <a b="x/"> ends in
  // a quote and is a start tag, <a b="x"/> is an empty element.
  bool empty = !inner.empty() && inner.back() == '/';
  if (empty) inner.remove_suffix(1);
  size_t name_end = 0;
  while (name_end < inner.size() && !is_space(inner[name_end]) && inner[name_end] != '/') ++name_end;
  if (name_end == 0) return error("a tag without a name at byte " + std::to_string(start));
  e.kind = empty ? EventKind::Empty : EventKind::Start;
  e.name = inner.substr(0, name_end);
  e.attributes = inner.substr(name_end);
  // An empty element gets no End event and no closing tag, so pushing it would make the next
  // closing tag mismatch.
  if (!empty) open_.push_back(e.name);
  pos_ = i + 1;
  e.after = pos_;
  return e;
}

// ---------------------------------------------------------------------------------
// References

CoreResult<std::string> unescape(std::string_view raw) {
  size_t amp = raw.find('&');
  if (amp == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  size_t from = 0;
  while (amp != std::string_view::npos) {
    out.append(raw.substr(from, amp - from));
    size_t semicolon = raw.find(';', amp + 1);
    if (semicolon == std::string_view::npos)
      return fail(CoreError::xml("an entity reference at byte " + std::to_string(amp) + " is not terminated"));
    std::string_view name = raw.substr(amp + 1, semicolon - amp - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (name.starts_with('#')) {
      std::string_view digits = name.substr(1);
      int base = 10;
      if (digits.starts_with('x')) {
        digits.remove_prefix(1);
        base = 16;
      }
      uint32_t code = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
      // from_chars stops quietly at the first character that is no digit, so "12a" is refused by
      // the end check; a number too large for 32 bits is refused through ec.
      bool whole = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
      // Leaves only scalar values, as append_utf8 expects: "&#x41;" is 65 and gives "A", while
      // "&#xD800;" fails.
      if (!whole || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return fail(CoreError::xml("invalid character reference &" + std::string(name) + ";"));
      append_utf8(out, static_cast<char32_t>(code));
    } else {
      return fail(CoreError::xml("unrecognized entity &" + std::string(name) + ";"));
    }
    // Continues behind the semicolon and never rereads the output, so "&amp;lt;" becomes the text
    // "&lt;" and not "<".
    from = semicolon + 1;
    amp = raw.find('&', from);
  }
  out.append(raw.substr(from));
  return out;
}

// All or nothing: one bad reference returns the whole text raw, so "&lt;&foo;" keeps its "&lt;" as
// well.
std::string unescape_or_raw(std::string_view raw) {
  auto decoded = unescape(raw);
  return decoded.ok() ? std::move(decoded).value() : std::string(raw);
}

}  // namespace kesta::xml
