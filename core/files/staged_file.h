// A file written under a hidden temporary name beside its destination and put in place
// only once it is complete and on the disk, so that a failed or interrupted write never
// leaves a truncated file at the destination and never destroys what was there before.
// Until it is placed, dropping it removes the temporary file.
//
// One thread at a time per staged file; different staged files are independent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/core_error.h"
#include "core/files/file_sink.h"
#include "core/files/write_records.h"

namespace kesta {

// What placing does when the destination exists by then.
enum class Placement {
  // The finished file takes the destination's place, whatever stands there: for the
  // library's own files, where anything else planted at the name is replaced.
  Replace,
  // The same where the user named the destination: only a regular file (or nothing) is
  // replaced, and anything else there is left as it is (replace_destination).
  ReplaceRegularFile,
  // The destination stays; placing fails with Io "File exists (os error 17)".
  KeepExisting,
};

// Whether a file name is one StagedFile gives its temporary files: "." + the
// destination's name + ".tmp-" + six letters or digits. A writer that was killed leaves
// such a file behind; nothing else is named so by us.
bool is_staged_temp_name(std::string_view name);

// Whether the temporary file is recorded while it lives (write_records.h): for a file
// beside a place outside the library, where no later start of the program would look
// for what a killed run left.
enum class Recording { None, Kept };

// The window of StagedFile::write_streamed: large enough that the disk gets long writes.
inline constexpr std::uint64_t kWriteBehindBytes = std::uint64_t{32} << 20;

class StagedFile {
 public:
  // Creates the temporary file in the destination's folder (the final rename then stays
  // within one file system), with the mode a new file of the user would have.
  static CoreResult<StagedFile> create(const std::filesystem::path& destination, Recording recording = Recording::None);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // The temporary file's own path; a writer may open it again by this name.
  const std::filesystem::path& path() const { return path_; }
  // Empties the file, so that a failed attempt can start over.
  CoreResult<void> truncate();
  // Copies the whole of a file into the staged file from its start, replacing what it held.
  CoreResult<void> copy_from(const std::filesystem::path& source);
  CoreResult<void> write_all(std::string_view bytes);
  // A sink for writers that fill the file by offset; it writes only while the file is
  // staged and is not flushed by itself.
  DescriptorSink sink();
  // write_all for a copy streamed from a file that may be far larger than memory, the
  // staged file written only this way from its start. Every kWriteBehindBytes, the part
  // just written is sent to the disk and the part before it, on its way since, is waited
  // for and dropped from the page cache, with the same part of `source` (the descriptor
  // the bytes are read from, in order; -1 for none). The copy then holds a few windows of
  // the page cache however long it is, its pages are reused instead of reclaimed from
  // the rest of the system, and flush() at the end finds little left to write. A file
  // shorter than a window is written as write_all writes it.
  CoreResult<void> write_streamed(std::string_view bytes, int source);
  // Puts the bytes on the disk. place() does it too unless it was done already.
  CoreResult<void> flush();
  // Starts writing several staged files to the disk at once, without waiting, so that
  // their flush() afterwards waits for writes already under way together rather than
  // for one file's writes after another's. Reports nothing: each file's flush() still
  // tells whether its bytes are on the disk.
  static void start_flushing(std::span<StagedFile* const> files);
  // Renames the finished file to `destination`. On failure the file stays staged, so a
  // caller may try another name.
  CoreResult<void> place(const std::filesystem::path& destination, Placement placement);
  // The same without the flush: a reader never sees a half-written file while the
  // system runs, but a power failure may cut it short. For files that can be made again.
  CoreResult<void> place_unflushed(const std::filesystem::path& destination, Placement placement);

 private:
  StagedFile() = default;
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
  // Dropped once the file is placed or removed.
  std::optional<WriteRecord> record_;
  bool flushed_ = false;
  // write_streamed's bytes so far, the end of the part sent to the disk, and the end of
  // the part known to be there and dropped from the cache.
  std::uint64_t streamed_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t settled_ = 0;
};

}  // namespace kesta
