// Reading one small archive entry (container.xml, a package document, encryption.xml)
// whole, as UTF-8 text. Any thread; the archive is only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/zip/zip_reader.h"

namespace kesta::epub {

// Package files are small; a bigger entry is refused rather than held in memory.
inline constexpr uint64_t kMaxPackageFileBytes = 64ull << 20;

// Looks the entry up by its exact name and reads it whole. A missing entry, or one that
// cannot be opened (encrypted, compressed in an unknown way, a damaged local header), is
// the archive's Zip error; content that cannot be read (damaged, failing its checksum,
// larger than kMaxPackageFileBytes) or that is not UTF-8 is an Io error.
CoreResult<std::string> read_text_entry(const zip::ZipReader& archive, std::string_view name);

// The same for an entry found already: the Zip error of opening it, else the Io error of
// reading it.
CoreResult<std::string> read_text_entry(const zip::ZipReader& archive, size_t index);

}  // namespace kesta::epub
