// Writing a backup archive from a collected backup: every book file and cover copied
// into a temporary archive beside the destination (book files checked against their
// SHA-256 while they are copied), the manifest last, then the file flushed, opened again
// as a restore would open it, renamed over the destination and the folder flushed. A
// file that cannot be copied becomes a problem line and leaves the manifest; a failure
// that endangers the archive stops the backup and removes the temporary file, so the
// destination is either the old file or the whole new backup. A destination that is a
// symbolic link to a regular file is written where the link leads (the temporary archive
// beside that file, the link left a link), and that place, too, must lie outside the
// library. A destination that is there and no regular file (a FIFO, a device, a socket,
// a folder, a link to none of them or to nothing) is refused before anything is written
// and left as it is (not_regular_file; a link to nothing or a circle of links is
// dangling_link or circular_link). A folder that refuses the archive (its disk full, no
// permission to write, a disk only read) answers its sentence (place_errors.h), the
// system's text on standard error. Holds no lock; blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/collect_backup.h"
#include "core/backup/open_backup.h"

namespace kesta {

struct BackupReport {
  std::uint64_t books = 0;  // books with at least one file in the archive
  std::uint64_t bytes = 0;  // size of the finished archive
  std::vector<std::string> problems;
};

// Called before each entry with (entries handled, entries planned), and once more with
// (planned, planned) when the archive is complete.
using BackupProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct BackupWriteOptions {
  // A book file at or above this size is written in the ZIP64 form from its local header
  // on (the default: 2 GiB, so that it may grow past 4 GiB).
  std::uint64_t large_file_size = std::uint64_t{1} << 31;
  // Where the archive's bytes go; tests put a failing writer here to stand for a full disk.
  std::function<WriteBytes(WriteBytes)> wrap_entry_writer;
};

// Removes the temporary archives (".kesta-backup-{uuid}.part") that backups killed while
// they wrote left in the folder, as the records of the files they made name them
// (write_records.h), and nothing else: a file of such a name that no record names as it
// is now stays, as do links and an archive another backup is still writing. Every backup
// does it first.
void remove_abandoned_backup_parts(const std::filesystem::path& folder);
// Whether a file name is one of those temporary archives.
bool is_backup_part_name(std::string_view name);

// Removes the temporary files that backups and exports killed while they wrote left
// beside their destinations, wherever those were, as the records in `records`
// (write_records.h) name them; the program does it once at each start.
void remove_killed_writes_leftovers(const std::filesystem::path& records);

CoreResult<BackupReport> write_backup_archive(CollectedBackup collected, const std::filesystem::path& dest,
                                              const BackupProgress& progress, const BackupWriteOptions& options = {});

}  // namespace kesta
