// A small pull reader for the XML of EPUB packages (container.xml, the package document,
// encryption.xml). It yields one event at a time with the byte span it covers, so a
// caller can rewrite a document by editing spans and keep every other byte. It checks
// only what those documents need: markup that is cut off, and closing tags that do not
// close the innermost open element. It reads real-world files leniently: attributes are
// handed out one by one, each either well-formed or reported (malformed, or a repeat of
// an earlier name in the same tag) without stopping the document; character and entity
// references stay raw until a caller unescapes them. A document type declaration is
// skipped as a whole: no DTD, internal subset or external entity is ever processed.
//
// Pure over a caller-owned text that must outlive the reader and its events; one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/core_error.h"

namespace kesta::xml {

enum class EventKind { Start, End, Empty, Text, CData, Comment, Decl, PI, DocType, Eof };

struct Event {
  EventKind kind = EventKind::Eof;
  // Byte offsets into the text: where the event begins (its "<" for markup) and just
  // after it ends (after its ">").
  size_t at = 0;
  size_t after = 0;
  // Start, Empty and End: the qualified name as written.
  std::string_view name;
  // Start and Empty: the raw text after the name, up to the closing ">" or "/>".
  std::string_view attributes;
  // Text: the raw characters (references undecoded). CData, Comment, PI, Decl and
  // DocType: what stands between the markup's opening and closing delimiters.
  std::string_view content;

  // The name after its first ":" (the whole name when there is none).
  std::string_view local_name() const;
};

// The part of a qualified name after its first ":", or the whole name.
std::string_view local_name(std::string_view qualified_name);

struct Attribute {
  enum class Problem { None, Malformed, Duplicate };
  Problem problem = Problem::None;
  std::string_view name;   // as written; may be empty for a malformed attribute
  std::string_view value;  // raw, between the quotes, references undecoded
  std::string message;     // what is wrong, for a malformed or repeated attribute

  bool ok() const { return problem == Problem::None; }
  std::string_view local_name() const { return xml::local_name(name); }
};

// Walks the attribute text of a Start or Empty event.
class AttributeReader {
 public:
  explicit AttributeReader(std::string_view text) : text_(text) {}
  // The next attribute, or nothing at the end.
  std::optional<Attribute> next();

 private:
  // Whether the name was met before in this tag; records it when not.
  bool seen_before(std::string_view name);

  std::string_view text_;
  size_t pos_ = 0;
  // Names met so far: a short list for the usual few attributes, a set once a tag
  // holds many, so that a hostile tag cannot make the check quadratic.
  std::vector<std::string_view> seen_;
  std::unordered_set<std::string_view> seen_set_;
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  // The next event; Eof at the end, again on every later call. Syntax errors are
  // CoreError::Xml with a description and the byte offset; after one, every call
  // answers the same error.
  CoreResult<Event> next();
  // Where the next event begins.
  size_t position() const { return pos_; }

 private:
  CoreResult<Event> error(std::string message);
  CoreResult<Event> read_markup();

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::optional<CoreError> failed_;
};

// Decodes the five predefined entities (lt, gt, amp, apos, quot) and decimal and
// hexadecimal character references. Any other reference, an unterminated one, or a
// number that names no character is an Xml error.
CoreResult<std::string> unescape(std::string_view raw);
// The decoded text, or the raw text unchanged when it cannot be decoded.
std::string unescape_or_raw(std::string_view raw);

}  // namespace kesta::xml
