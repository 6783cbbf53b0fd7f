// The book metadata that an EPUB package document declares, read into the shared
// Metadata record: titles, creators with the author role (EPUB 2 attributes and EPUB 3
// refinements), subjects, identifiers, language, publisher, description, the first
// usable date, and the series from calibre's metas or an EPUB 3 collection.
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/core_error.h"
#include "core/store/metadata.h"

namespace kesta::epub {

// Errors: malformed XML, or a text inside the metadata element holding a reference that
// cannot be decoded (Xml). A package without a metadata element gives an empty record.
CoreResult<Metadata> parse_opf_metadata(std::string_view package_text);

// A whole trimmed text read as a decimal number ("2", "2.5", "+3", ".5", "1e1"), or
// nothing. Infinite and not-a-number values come back as they read; callers test them.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace kesta::epub
