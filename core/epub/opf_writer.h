// The package metadata writer of an EPUB copy: decides, for the metadata element of the
// package document, which children keep their bytes, which are removed or replaced and
// which new elements are added, so that the copy carries the library's title, authors,
// language, publisher, description, subjects, date, series and identifiers. It records
// its decisions in the PackageModel and writes no text itself. A group of elements is
// rewritten only when the package's value differs from the library's; identifiers are
// only ever added.
//
// Also the small model operations the cover replacement shares. Pure functions over a
// model that belongs to one copy; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/epub/package_model.h"
#include "core/store/metadata.h"

namespace kesta::epub {

// Sets replacements and additions for all nine groups. Errors: the library metadata or
// the package's own fails clean_metadata; the package cannot be read (Xml).
CoreResult<void> write_opf_metadata(PackageModel& model, const Metadata& metadata);

// The listed children are removed and the first takes the element texts (joined by a
// line feed and four spaces); without children the texts go to the end of the metadata.
void replace_group(PackageModel& model, const std::vector<size_t>& children, const std::vector<std::string>& elements);
// Removes every child that refines (by id, leading "#" ignored) one of the listed children.
void drop_refinements(PackageModel& model, const std::vector<size_t>& children);
// replace_group, then drop_refinements with the same children.
void replace_children(PackageModel& model, const std::vector<size_t>& children,
                      const std::vector<std::string>& elements);
// The text of the first child that refines the given child with that property.
std::optional<std::string> refinement_text(const PackageModel& model, size_t child, std::string_view property);
// The children <meta name="cover" …>, in document order.
std::vector<size_t> cover_meta_children(const PackageModel& model);
void push_edit(PackageModel& model, TextEdit edit);
// The package path up to and including its last "/", or "" at the archive's root.
std::string opf_folder(std::string_view package_path);
// base, else base-2, base-3, …: the first that the text holds in neither quote form.
std::string unique_id(std::string_view text, std::string_view base);

// The five XML specials as their predefined entities, nothing else changed (for an id
// read from the package and written back, or text already checked for XML).
std::string escape_entities(std::string_view text);
// Element text and attribute values: the text as the store keeps it (kept_text), the
// five XML specials written as entities.
std::string escape_text(std::string_view text);
// A normalised language tag ("EN_us" -> "en-us", "ger" -> "de"), or nothing for a text
// that is no tag ("English", "en-").
std::optional<std::string> language_code(std::string_view tag);
// The comparison key of an identifier: trimmed, lower-cased, without "urn:", and an
// ISBN after "isbn:" reduced to its digits.
std::string identifier_key(std::string_view text);
std::string strip_spaces_and_hyphens(std::string_view text);

}  // namespace kesta::epub
