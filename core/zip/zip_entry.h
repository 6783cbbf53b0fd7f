// One entry of a ZIP archive as its central directory describes it, and the DOS date
// and time that ZIP headers carry. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kesta::zip {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

// A DOS date and time as ZIP headers store them. The default is 1980-01-01 00:00:00,
// the earliest moment the form can hold.
struct DosDateTime {
  uint16_t date = (1 << 5) | 1;
  uint16_t time = 0;
  bool operator==(const DosDateTime&) const = default;
};

// The DOS form of a calendar date and time, or nothing when the moment lies outside
// 1980-2107 or is no real date (seconds are kept to even numbers, rounding down).
std::optional<DosDateTime> dos_date_time(int year, int month, int day, int hour, int minute, int second);

struct ZipEntry {
  // The name as this layer decodes it: UTF-8 for an entry flagged as UTF-8 (invalid
  // sequences replaced by U+FFFD), else the UTF-8 name of a matching Unicode path extra
  // field, else the stored bytes when they are valid UTF-8, else code page 437. Lookups
  // by name compare with this text.
  std::string name;
  // The name's bytes as stored in the central directory.
  std::string raw_name;
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  DosDateTime modified;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  // Offset of the local header, already shifted by any bytes that precede the archive.
  uint64_t local_header_offset = 0;
  std::string central_extra;
  std::string comment;

  bool encrypted() const { return (flags & kFlagEncrypted) != 0; }
  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  // Made on Unix with the file-type bits of a symbolic link.
  bool is_symlink() const { return (version_made_by >> 8) == 3 && ((external_attributes >> 16) & 0170000) == 0120000; }
  bool is_file() const { return !is_directory() && !is_symlink(); }
};

}  // namespace kesta::zip
