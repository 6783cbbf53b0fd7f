// Reading ZIP archives: the central directory (ZIP64 included), lookups by decoded
// name or by position, and entry streams that inflate and check each entry's size and
// CRC-32 against its header. Only stored and deflated entries are read; encrypted
// entries are refused.
//
// Threading: a ZipReader is immutable once opened and every read names its offset, so
// one reader may serve several streams on several threads at once. A stream itself
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/zip/name_index.h"
#include "core/zip/zip_entry.h"
#include "core/zip/zip_source.h"

namespace kesta::zip {

// What an entry's local header adds to its central record.
struct LocalHeader {
  uint64_t data_offset = 0;  // where the compressed data begins
  uint16_t flags = 0;
  std::string extra;  // the local extra field
};

// The uncompressed bytes of one entry, read piece by piece. When the data ends, the
// byte count and the CRC-32 are compared with the entry's header; a mismatch is a read
// failure ("invalid Zip archive: …"), so a caller that reads to the end never accepts
// damaged or truncated content. More bytes than the header claims are refused as soon
// as they appear, which also bounds what a lying header can make a reader inflate.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // Fills the front of out; 0 means the entry ended and passed its checks.
  CoreResult<size_t> read(std::span<uint8_t> out);
  // Reads to the end, appending to out; refuses (before reading on, when the header
  // already says so) an entry of more than limit bytes.
  CoreResult<void> read_all(std::string& out, uint64_t limit);
  // Whether the entry's data is exactly `bytes`, found by reading the stream from its
  // start: an entry of another size is not read at all, and the reading stops at the
  // first byte that differs. Bytes found equal need no checksum, so the CRC-32 is not
  // computed; a damaged deflate stream is still a read failure.
  CoreResult<bool> holds(std::string_view bytes);
  const std::string& name() const;
  uint64_t size() const;  // as the header claims

 private:
  friend class ZipReader;
  struct State;
  explicit ZipEntryStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The compressed bytes of one entry exactly as stored, without decompression or checks.
class ZipRawStream {
 public:
  // Fills the front of out; 0 at the end of the entry's data.
  CoreResult<size_t> read(std::span<uint8_t> out);
  uint64_t remaining() const { return remaining_; }

 private:
  friend class ZipReader;
  std::shared_ptr<const ZipSource> source_;
  uint64_t offset_ = 0;
  uint64_t remaining_ = 0;
};

// How much of a central directory a reader keeps in memory. An archive beyond either
// bound is refused before its entries are looked at ("unsupported Zip archive: …"), so a
// hostile directory costs neither the memory nor the time of reading it.
struct ZipLimits {
  std::uint64_t entries = 0;
  // The names, extra fields and comments of all entries together.
  std::uint64_t directory_bytes = 0;
};

// A book: an EPUB's chapters, images and fonts run to hundreds of entries, a comic's
// pages to a few thousand.
inline constexpr ZipLimits kBookZipLimits{20'000, std::uint64_t{16} << 20};
// A backup: a book file and a cover for each book, so a library of 100,000 books makes
// about 200,000 entries; twice that with names of up to 320 bytes on average.
inline constexpr ZipLimits kBackupZipLimits{400'000, std::uint64_t{128} << 20};

class ZipReader {
 public:
  // Io when the file cannot be opened; Zip when it is no readable archive or exceeds
  // the limits. Records whose data would share bytes with another's or with the central
  // directory make the archive damaged ("invalid Zip archive: the data of … overlaps …");
  // an entry's local header is held to the same bound when the entry is opened.
  static CoreResult<ZipReader> open(const std::filesystem::path& path, const ZipLimits& limits = kBookZipLimits);
  static CoreResult<ZipReader> open(std::shared_ptr<const ZipSource> source, const ZipLimits& limits = kBookZipLimits);

  ZipReader(ZipReader&&) noexcept = default;
  ZipReader& operator=(ZipReader&&) noexcept = default;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // In central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  const ZipEntry& entry(size_t index) const { return entries_.at(index); }
  // Exact, case-sensitive lookup by decoded name; of two entries with one name the
  // later one counts.
  std::optional<size_t> index_of(std::string_view name) const;
  bool contains(std::string_view name) const { return index_of(name).has_value(); }
  const std::string& comment() const { return comment_; }
  const std::shared_ptr<const ZipSource>& source() const { return source_; }

  // Reads and checks the entry's local header.
  CoreResult<LocalHeader> local_header(size_t index) const;
  // Opening refuses encrypted entries and methods other than stored and deflated.
  CoreResult<ZipEntryStream> open_entry(size_t index) const;
  CoreResult<ZipEntryStream> open_entry(std::string_view name) const;
  CoreResult<ZipRawStream> open_raw(size_t index) const;
  // The whole entry in memory; more than limit bytes is an archive error.
  CoreResult<std::string> read(size_t index, uint64_t limit) const;
  CoreResult<std::string> read(std::string_view name, uint64_t limit) const;

 private:
  ZipReader() = default;
  std::shared_ptr<const ZipSource> source_;
  std::vector<ZipEntry> entries_;
  // Per entry, where its data must end: the next local header or the central directory.
  std::vector<uint64_t> data_limits_;
  NameIndex by_name_;
  std::string comment_;
};

}  // namespace kesta::zip
