// What a book file is: its format (by name, then by its first bytes) and whether it
// carries DRM (PalmDB encryption for MOBI and AZW3, rights.xml and encryption.xml for
// EPUB and CBZ). Reads only what it needs, writes nothing, keeps no state: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/base/value_sets.h"

namespace kesta {

inline constexpr std::string_view kDrmNote =
    "This file appears to be DRM-protected. Kesta cannot convert or modify protected files.";

struct DetectedFormat {
  FileFormat format = FileFormat::unknown;
  Protection protection = Protection::unknown;
  std::optional<std::string> note;  // kDrmNote exactly when protection is drm

  bool operator==(const DetectedFormat&) const = default;
};

// Errors: the file cannot be opened or its first bytes read (Io); for an archive, it is
// beyond the archive reader's limits ("unsupported Zip archive: over the limit of …") or
// its encryption.xml cannot be opened (Zip), read or decoded as UTF-8 (Io), or parsed (Xml).
// Every other difficulty makes the protection unknown. Anything but a regular file is
// refused (not_regular_file) before it is read.
CoreResult<DetectedFormat> detect_format(const std::filesystem::path& path);
// The same for a file open for reading, named by `name` (its extension counts): reads
// its head and, for an archive, its central directory; never the whole file.
CoreResult<DetectedFormat> detect_open_format(int fd, const std::filesystem::path& name);

// none when every EncryptedData is matched by one EncryptionMethod that names a font
// obfuscation algorithm (and there is at least one); drm otherwise. Malformed XML or
// attributes: Xml.
CoreResult<Protection> read_encryption_xml(std::string_view text);

}  // namespace kesta
