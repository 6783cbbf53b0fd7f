// The editable package document of one EPUB copy: the elements directly inside the
// metadata element and the manifest items, each with its byte span in the package text,
// plus the decisions the metadata writer and the cover replacement record (children
// kept, removed or replaced, whole new elements, raw text edits). Assembling applies
// them to the text in one pass; every byte outside an edit stays as it was.
// Plain data owned by one copy; used on its caller's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/epub/meta_attributes.h"

namespace kesta::epub {

inline constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kOpfNamespace = "http://www.idpf.org/2007/opf";

struct ChildReplacement {
  enum class Kind { Keep, Remove, Replace };
  Kind kind = Kind::Keep;
  std::string text;  // for Replace

  bool operator==(const ChildReplacement&) const = default;
};

// One element directly inside the metadata element (or inside a dc-metadata or
// x-metadata wrapper there).
struct MetadataChild {
  std::string element;  // local name
  std::string text;     // unescaped character data of it and its descendants, trimmed
  MetaAttributes attributes;
  ChildReplacement replacement;
  size_t start = 0;  // its "<"
  size_t end = 0;    // after the ">" of its end tag (or of the empty-element tag)
};

// One manifest item as the cover replacement needs it.
struct PackageItem {
  std::string href;        // raw value, empty when absent
  std::string media_type;  // raw value, empty when absent
  std::string tag;         // the raw tag between "<" and ">" or "/>": name and attribute text
  size_t name_length = 0;  // of the qualified name at the start of tag
  size_t start = 0;
  size_t end = 0;
  bool empty = false;  // written as an empty-element tag
};

struct TextEdit {
  size_t start = 0;
  size_t end = 0;  // start == end inserts
  std::string replacement;
};

struct PackageModel {
  std::string metadata_prefix;  // "opf:" for <opf:metadata>, else empty
  // ' xmlns:dc="…"' and ' xmlns:opf="…"' for new elements; empty when the document
  // already binds the prefix to exactly that namespace on the package, the metadata
  // element or a wrapper inside it.
  std::string dc_declaration;
  std::string opf_declaration;
  std::vector<MetadataChild> children;
  std::vector<PackageItem> items;
  std::vector<std::string> added;  // whole new elements for the end of the metadata
  std::vector<TextEdit> edits;
  std::string text;         // the package text as read, without leading byte-order marks
  size_t metadata_end = 0;  // the "<" of the metadata end tag
  size_t manifest_end = 0;  // the "<" of the manifest end tag, 0 when there is none
  bool version3 = false;    // <package version="3…">
};

// Errors: malformed XML or character data in a metadata child that cannot be unescaped
// (Xml); no metadata end tag (Invalid "its package file has no metadata").
CoreResult<PackageModel> build_package_model(std::string text);

// Empties a declaration when the tag binds its prefix to exactly its namespace.
void record_namespaces(PackageModel& model, std::string_view attribute_text);

// The package text with every recorded decision applied.
std::string assemble_package_text(const PackageModel& model);

}  // namespace kesta::epub
