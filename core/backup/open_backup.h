// Opening a backup: a ZIP archive holding "kesta-backup.json" (at its top or in one
// folder), or the loose manifest of a backup unpacked into a folder. Opening finds the
// manifest, refuses what is no backup of this format, reads the manifest and keeps the
// archive (or folder) ready for reading entries by the names the manifest stores.
// Entry names are lookup keys only: nothing is ever written under them.
//
// Also the streaming copy that hashes what it copies, shared by the backup writer and
// the restore. Blocking; runs on a job's thread. An OpenedBackup serves one caller at a
// time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/backup/manifest.h"
#include "core/base/core_error.h"
#include "core/crypto/sha256.h"
#include "core/zip/zip_reader.h"

namespace kesta {

// Fills the front of the buffer; 0 at the end.
using ReadBytes = std::function<CoreResult<std::size_t>(std::span<std::uint8_t>)>;
// Writes every byte or fails.
using WriteBytes = std::function<CoreResult<void>(std::span<const std::uint8_t>)>;

struct CopyOutcome {
  enum class Kind { Copied, ReadFailed, WriteFailed };
  Kind kind = Kind::Copied;
  std::uint64_t bytes = 0;  // copied, for Copied
  CoreError error;          // for the failures
};

// Copies in pieces of 128 KiB, each piece fed to the digest before it is written.
CopyOutcome copy_and_hash(const ReadBytes& read, const WriteBytes& write, Sha256& digest);

struct OpenedBackup {
  // The archive form: the reader, the folder inside it that holds the manifest (empty,
  // or ending in "/"), and the entries below that folder, found by their NFC names
  // relative to it. The index keeps no names of its own: they are the reader's.
  std::optional<zip::ZipReader> archive;
  std::string archive_root;
  zip::NameIndex entries;
  // The folder form: the folder holding the loose manifest.
  std::filesystem::path root;
  Manifest manifest;
};

// A ".json" path (any letter case) is a loose manifest, anything else an archive.
// Invalid "This is not a backup made by Kesta" or "This backup was made by a newer Kesta.
// Update Kesta first"; Invalid "This backup's kesta-backup.json is larger than Kesta
// reads" past the manifest's bounds (manifest_reader.h); Zip for an archive beyond
// zip::kBackupZipLimits; Io, Zip or Json otherwise.
CoreResult<OpenedBackup> open_backup(const std::filesystem::path& path);
// The same opening with the manifest's books handed to `each_book` as they are read (the
// backup ready for reading entries) and not kept: the opened backup's manifest has no
// books. A failure of `each_book` fails the opening with it.
using BackupBookVisitor = std::function<CoreResult<void>(const OpenedBackup&, const SavedBook&)>;
CoreResult<OpenedBackup> open_backup(const std::filesystem::path& path, const BackupBookVisitor& each_book);

// The size an archive's entry declares for the name the backup knows it by; none for a
// name the archive does not hold (or a backup in the folder form).
std::optional<std::uint64_t> backup_entry_size(const OpenedBackup& backup, std::string_view name);

// Hands the entry's content to `operation` (called at most once). Invalid "its file is
// not in the backup" for a name the backup does not hold (in the folder form also for a
// name that is not a plain relative path); Zip when the entry cannot be opened; the
// operation's read or write failure as it is.
CoreResult<void> read_backup_entry(const OpenedBackup& backup, std::string_view name,
                                   const std::function<CopyOutcome(const ReadBytes&)>& operation);

}  // namespace kesta
