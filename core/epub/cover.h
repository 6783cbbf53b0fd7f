// Which archive entry holds an EPUB's cover image, as its package document declares it.
// Any thread; the archive is only read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/zip/zip_reader.h"

namespace kesta::epub {

// One manifest item as the cover search reads it: raw attribute values, empty when absent.
struct ManifestItem {
  std::string id;
  std::string href;
  std::string properties;
};

// The entry of the first item whose properties hold "cover-image"; else of the item
// that a <meta name="cover"> names (the last such meta with a content counts); nothing
// when the package declares no cover. Errors: malformed XML (Xml); a declared cover
// that is no entry in either form of its href (Invalid "cover '{href}' is declared but
// missing from the EPUB").
CoreResult<std::optional<std::string>> find_epub_cover(const zip::ZipReader& archive, std::string_view package_text,
                                                       std::string_view package_path);

}  // namespace kesta::epub
