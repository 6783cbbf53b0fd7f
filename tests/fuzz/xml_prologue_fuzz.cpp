// A drawing's prologue as everything that serves or keeps a drawing reads it
// (xml::read_prologue, the SVG signature, the cover check). Each must end;
// a drawing the library would keep as a cover must be one whose first element, read
// through any internal subset, is svg, and both readings must agree; what the reader
// finds must not change when more bytes follow the first element; and where it finds a
// document type without an internal subset, the package reader (which skips a document
// type as a whole, quotes and all) must see one without a "[" outside its quotes and
// must come to the same first element. A broken promise traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/image_kind.h"
#include "core/xml/xml_prologue.h"
#include "core/xml/xml_reader.h"

using namespace kesta;

namespace {

void expect(bool holds) {
  if (!holds) __builtin_trap();
}

// Whether a document type's text holds "[" outside a quoted literal.
bool bracket_outside_quotes(std::string_view text) {
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      return true;
    }
  }
  return false;
}

void agrees_with_package_reader(std::string_view bytes, std::size_t root_at, std::string_view root) {
  xml::XmlReader reader(bytes);
  // Bounded: the prologue holds fewer events than bytes.
  for (std::size_t step = 0; step <= bytes.size() + 1; ++step) {
    auto event = reader.next();
    if (!event.ok()) {
      // Only the first element's own tag may be what it cannot read (one cut off).
      expect(reader.position() == root_at - 1);
      return;
    }
    if (event->kind == xml::EventKind::DocType) expect(!bracket_outside_quotes(event->content));
    if (event->kind == xml::EventKind::Start || event->kind == xml::EventKind::Empty) {
      // A name with a quote or "<" in it is no name; the two read such a tag apart.
      if (root.find_first_of("\"'<") == std::string_view::npos) expect(event->name == root);
      return;
    }
    expect(event->kind != xml::EventKind::Eof);
  }
  expect(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<xml::Prologue> prologue = xml::read_prologue(bytes);
  if (prologue) expect(prologue->internal_subset == prologue->root.empty());
  // Read through a subset, the reader agrees with the one that stops at it: the same
  // first element where there is none, a subset wherever it saw one.
  const std::optional<xml::Prologue> through = xml::read_prologue(bytes, xml::Subset::read_through);
  if (prologue && !prologue->internal_subset)
    expect(through && !through->internal_subset && through->root == prologue->root);
  if (through) expect(prologue && prologue->internal_subset == through->internal_subset);
  // A cover drawing is one whose first element, read through any subset, is svg; it is
  // drawn by a bounded child, never handed to the web view as it is.
  const bool svg_root = through && through->root == "svg";
  expect((image_kind_of_bytes(bytes) == ImageKind::svg) == svg_root);
  if (check_cover_image(bytes, "svg").ok()) expect(svg_root);

  if (prologue && !prologue->internal_subset) {
    const std::size_t root_at = static_cast<std::size_t>(prologue->root.data() - bytes.data());
    expect(root_at > 0 && root_at + prologue->root.size() <= bytes.size() && bytes[root_at - 1] == '<');
    const std::string longer = std::string(bytes) + "<!DOCTYPE x [<!ENTITY a 'b'>]>";
    std::optional<xml::Prologue> again = xml::read_prologue(longer);
    expect(again && !again->internal_subset && again->root == prologue->root);
    // The package reader does not know a byte order mark.
    if (!bytes.starts_with("\xEF\xBB\xBF")) agrees_with_package_reader(bytes, root_at, prologue->root);
  }
  return 0;
}
