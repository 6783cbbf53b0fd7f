// Single entries of an EPUB for the built-in reader: one entry's bytes, with a size
// limit, and the media type under which the book URL scheme serves an entry.
// No shared state: each call opens its own file and archive reader, so calls may run on
// several blocking-pool threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/zip/zip_reader.h"

namespace kesta::epub {

// 64 MiB: the most one entry may hold to be shown.
inline constexpr uint64_t kMaxShownEntryBytes = 64ull << 20;

// The entry's decompressed bytes. The name is matched exactly as stored. Errors: the
// file cannot be opened (Io); it is no archive, the entry is missing, encrypted or
// compressed in an unknown way (Zip); its content cannot be read or fails its checks
// (Io); it holds more than 64 MiB (Invalid "{name} is too large to show").
CoreResult<std::string> read_epub_entry(const std::filesystem::path& path, std::string_view name);
// The same from an archive already open.
CoreResult<std::string> read_shown_entry(const zip::ZipReader& archive, std::string_view name);

// "text/css", "image/jpeg", … by the extension after the name's last "." (ASCII case
// ignored); nothing for chapters, package and navigation files and unknown extensions.
std::optional<std::string_view> media_type_for(std::string_view name);

}  // namespace kesta::epub
