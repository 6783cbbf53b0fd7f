// Reading "kesta-backup.json" from its bytes as they come out of the archive or the file,
// without holding its text or a tree of the whole: the top-level object is scanned byte
// by byte, and each element of "books", "collections" and "series" is parsed and decoded
// on its own, its tree dropped before the next is read. A parsed tree costs about thirty
// times its text and a manifest deflates well over a hundred to one, so a small archive
// could otherwise take gigabytes; instead the text, each element of it and the memory
// its decoded records take are bounded, and past a bound the reading ends with a
// sentence. Blocking (it reads); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/backup/manifest.h"
#include "core/backup/open_backup.h"
#include "core/base/core_error.h"

namespace kesta {

// A library of 100,000 books with descriptions of 2 KiB writes about 355 MiB of text
// and about 350 MiB of records.
inline constexpr std::uint64_t kManifestTextLimit = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kManifestRecordsLimit = 512ull * 1024 * 1024;
// One book (one at every metadata limit writes about 13 MiB; a book is counted as it is
// kept, its texts and lists cut to those limits as they are read, so an older backup's
// book beyond them still reads, marked cut_when_read), one collection (about 46 bytes per
// member) or one series mark.
inline constexpr std::size_t kManifestElementLimit = 16 * 1024 * 1024;
// Any other value the manifest's record reads: the settings, the version, a top-level
// key. Members it does not read are passed over without being kept.
inline constexpr std::size_t kManifestValueLimit = 1024 * 1024;

struct ManifestLimits {
  std::uint64_t text = kManifestTextLimit;
  std::size_t element = kManifestElementLimit;
  std::size_t value = kManifestValueLimit;
  std::uint64_t records = kManifestRecordsLimit;  // the strings and records decoded, as allocated
};

// "This is not a backup made by Kesta"
CoreError not_a_backup();
// "This backup's kesta-backup.json is larger than Kesta reads"
CoreError manifest_too_large();

// Invalid not_a_backup for bytes that are not one JSON object whose `kesta_backup` is a
// positive integer, Invalid "This backup was made by a newer Kesta. Update Kesta first"
// for a higher one, manifest_too_large past a bound, Json with the reader's description
// for a record that does not read; a failure of `read` as it is.
// Tests give smaller limits.
CoreResult<Manifest> read_backup_manifest(const ReadBytes& read, const ManifestLimits& limits = {});

// The same reading with the books handed to `each_book` one at a time, as they are read,
// and not kept (the manifest answered has none): for a caller that looks at every book
// but needs none afterwards. A book is counted against the records' bound as though it
// were kept. A failure of `each_book` ends the reading as a book that does not read
// would, with that failure.
using BookVisitor = std::function<CoreResult<void>(const SavedBook&)>;
CoreResult<Manifest> read_backup_manifest(const ReadBytes& read, const BookVisitor& each_book,
                                          const ManifestLimits& limits = {});

}  // namespace kesta
