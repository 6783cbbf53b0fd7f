// Restoring a backup into the open library: it merges and never deletes. Books the
// library lacks come in with their files and covers, books it has get their gaps filled,
// files missing on disk are put back, collections and series marks are merged and the
// Kindle settings are written where there are none. Every file is copied into a staging
// file under the library, checked against its recorded size and SHA-256, flushed and
// only then renamed into place; each book with its cover is one transaction, and the
// files a failed book placed are removed again (those of a run killed before a book's
// commit go at the library's next opening). Blocking; the caller holds the Library lock
// for the whole run (opening the backup may come before it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/backup/open_backup.h"
#include "core/backup/write_backup.h"
#include "core/store/library.h"
#include "core/sync/sync_log.h"

namespace kesta {

struct RestoreReport {
  std::uint64_t added = 0;
  std::uint64_t existing = 0;
  std::vector<std::string> problems;
};

struct RestoreOptions {
  // Where restored files' bytes go; tests put a failing writer here to stand for a full disk.
  std::function<WriteBytes(WriteBytes)> wrap_file_writer;
};

struct RestoredBook {
  std::int64_t id = 0;
  bool added = false;
};

// The fields the stored record lacks, taken from the backup's record.
Metadata merge_missing_metadata(Metadata stored, const Metadata& backup);

// The uuid in its hyphenated lower-case form, from 32 hex digits, the hyphenated form,
// the braced form or "urn:uuid:" and the hyphenated form; none for anything else.
std::optional<std::string> normalized_uuid(std::string_view text);

// Writes the backup's Kindle settings (the `kindle` member of its settings; null when
// absent) as the library's kindle.json, only when the library has none (checked and
// written under the settings' own lock, never replacing a file). A value that does not
// read as Kindle settings, or equals the defaults, writes nothing. Answers the problem
// line of a failed write, or nothing.
std::optional<std::string> restore_kindle_settings(const std::filesystem::path& folder, const Json& kindle);

// Whether an error is the disk or volume being full.
bool is_storage_full(const CoreError& error);

// One book. Problem lines for single files and the cover are appended to `problems`.
// The book's rows, its cover and, for a book it adds, its membership in those of
// `collection_keys` (name keys of the backup's collections naming it) that the library
// has already, are one transaction.
CoreResult<RestoredBook> restore_backup(Library& library, const OpenedBackup& backup, const SavedBook& book,
                                        const sync::SyncLog& log, std::vector<std::string>& problems,
                                        const RestoreOptions& options = {},
                                        std::span<const std::string> collection_keys = {});

// The whole backup at `path`: the change log's snapshot first (stamped `now`, the
// corrected clock in milliseconds), then book by book with progress (done, total) before
// each and (total, total) at the end, then collections and series marks in one
// transaction, then the Kindle settings. A full disk stops it: its sentence (the
// library's place told as told_for_library tells it) follows "The restore stopped after
// {done} of {total} books had come in.", since the books before it stay. Any other
// failure of a book is a problem line.
CoreResult<RestoreReport> restore_library(Library& library, const std::filesystem::path& path, std::int64_t now,
                                          const BackupProgress& progress, const RestoreOptions& options = {});
// The same for a backup already opened, so that reading its manifest, the longest part
// before the first book, happens before the library's lock is taken.
CoreResult<RestoreReport> restore_library(Library& library, const OpenedBackup& backup, std::int64_t now,
                                          const BackupProgress& progress, const RestoreOptions& options = {});

}  // namespace kesta
