// A file written under a hidden temporary name beside its destination and put in place
// only once it is complete and on the disk, so that a failed or interrupted write never
// leaves a truncated file at the destination and never destroys what was there before.
// Until it is placed, dropping it removes the temporary file.
//
// One thread at a time per staged file; different staged files are independent.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

// What placing does when the destination exists by then.
enum class Placement {
  Replace,       // the finished file takes the destination's place
  KeepExisting,  // the destination stays; placing fails with Io "File exists (os error 17)"
};

// Whether a file name is one StagedFile gives its temporary files: "." + the
// destination's name + ".tmp-" + six letters or digits. A writer that was killed leaves
// such a file behind; nothing else is named so by us.
bool is_staged_temp_name(std::string_view name);

class StagedFile {
 public:
  // Creates the temporary file in the destination's folder (the final rename then stays
  // within one file system), with the mode a new file of the user would have.
  static CoreResult<StagedFile> create(const std::filesystem::path& destination);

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
  bool flushed_ = false;
};

}  // namespace kesta
