// What stands before an XML document's first element, read as an XML parser reads it:
// the declaration, comments, processing instructions and the document type declaration,
// whose quoted literals may hold ">" or "<!--" without ending anything. The web view's
// own XML parser expands every entity an internal subset declares (a few nested ones
// take gigabytes), so whatever hands a drawing to it first asks this reader whether
// the document has one. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kesta::xml {

// Longer than the prologue of any real drawing; past it a document is not read further.
inline constexpr std::size_t kMaxPrologueBytes = 64 * 1024;

// What the reader does at an internal subset: stop there (whatever hands the document
// to the web view needs to know no more), or read through it to the first element
// (whatever only needs to know what kind of document it is; the declarations are
// skipped, never expanded).
enum class Subset { stop, read_through };

struct Prologue {
  // The document type declaration has an internal subset ("[" after its name and
  // external identifier). Read with Subset::stop, reading ends there and `root` stays
  // empty.
  bool internal_subset = false;
  // The first element's name as written.
  std::string_view root;
};

// Nothing when the prologue cannot be read exactly as a parser would: it is malformed,
// longer than kMaxPrologueBytes, cut off, or in an encoding whose markup is not plain
// ASCII bytes (only UTF-8, with or without its byte order mark, and single-byte
// encodings that extend ASCII are read; another declared encoding, such as UTF-16 or
// ISO-2022-JP, could hide markup from a reader of the raw bytes).
std::optional<Prologue> read_prologue(std::string_view text, Subset subset = Subset::stop);

}  // namespace kesta::xml
