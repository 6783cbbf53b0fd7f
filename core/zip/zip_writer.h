// Writing ZIP archives to a file: new entries, stored or deflated, written piece by
// piece; raw copies of another archive's entries (their compressed bytes, method,
// sizes, checksum, times and extra fields untouched, so an EPUB's stored "mimetype"
// stays byte for byte what it was); an entry being written can be dropped again; the
// ZIP64 form where sizes or offsets need it.
//
// Entries are written one after another; a local header is completed in place once its
// entry's sizes are known, so the output must be a regular file (or a sink over one).
// One thread at a time.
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
#include "core/files/file_sink.h"
#include "core/zip/zip_entry.h"
#include "core/zip/zip_reader.h"

namespace kesta::zip {

struct EntryOptions {
  enum class Method { Stored, Deflated };
  Method method = Method::Deflated;
  int level = 6;         // deflate level, 0-9
  DosDateTime modified;  // 1980-01-01 00:00:00 unless set
  // Unix permission bits (such as 0644) for the external attributes; none leaves them 0.
  std::optional<uint32_t> unix_permissions;
  // Writes ZIP64 size fields from the local header on, so the entry may reach 4 GiB and
  // more. Without it an entry that grows that large is refused.
  bool large_file = false;
};

class ZipWriter {
 public:
  // Creates the file, or truncates an existing one. Failure: Io.
  static CoreResult<ZipWriter> create(const std::filesystem::path& path);
  // Writes into the sink, from its offset 0; the sink outlives the writer, and sync()
  // and close() leave it to its owner. Failures are the sink's errors.
  static ZipWriter to_sink(FileSink& sink);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  // Closes the file; an archive that was not finished is left incomplete.
  ~ZipWriter();

  // Starts a new entry, finishing the one before. The name is UTF-8; a name that is not
  // pure ASCII carries the UTF-8 flag.
  CoreResult<void> start_entry(std::string_view name, const EntryOptions& options = {});
  CoreResult<void> write(std::span<const uint8_t> bytes);
  CoreResult<void> write(std::string_view bytes);
  // Completes the current entry (also done by the next start, copy or finish).
  CoreResult<void> finish_entry();
  // Drops the entry being written: its bytes leave the file and it never reaches the
  // central directory; the next entry takes its place.
  CoreResult<void> abort_entry();
  // Copies one entry of another archive without decompressing it.
  CoreResult<void> copy_raw(const ZipReader& from, size_t index);
  // Writes the central directory and the end records (no archive comment) and flushes
  // what is buffered to the file. Nothing may be written afterwards.
  CoreResult<void> finish();
  // Asks the system to put the file's bytes on the disk (after finish).
  CoreResult<void> sync();
  // Closes the file, reporting a failure to do so.
  CoreResult<void> close();

  // Bytes written so far, buffered ones included.
  uint64_t bytes_written() const;

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kesta::zip
