// Positional byte sources behind the ZIP reader: a file on disk or bytes in memory.
// Reads name their offset, so one source can serve several entry streams at once;
// a source is immutable after creation and safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta::zip {

class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t size() const = 0;
  // Reads up to out.size() bytes at offset. Fewer bytes come back only at the end of
  // the source. Failures are archive errors "i/o error: …" (interrupted reads are retried).
  virtual CoreResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
};

// Opens a regular file for reading (anything else is not_regular_file, regular_file.h).
// A file that cannot be opened or measured is an Io error.
CoreResult<std::shared_ptr<const ZipSource>> open_file_source(const std::filesystem::path& path);
// Takes over a descriptor open for reading; it is closed with the source, also when
// measuring the file fails (Io).
CoreResult<std::shared_ptr<const ZipSource>> adopt_file_source(int fd);
// Bytes the source owns.
std::shared_ptr<const ZipSource> memory_source(std::string bytes);
// Bytes the caller keeps alive for as long as the source and every reader over it live.
std::shared_ptr<const ZipSource> borrowed_memory_source(std::string_view bytes);

}  // namespace kesta::zip
