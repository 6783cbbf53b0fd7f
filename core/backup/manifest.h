// The backup's manifest, "kesta-backup.json": the records it holds (every book with its
// details and the archive names of its files and cover, the collections, the series
// marks and the library's settings), the one writer of its pretty JSON text and the
// readers that turn a parsed manifest back into records. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/base/value_sets.h"
#include "core/json/json.h"
#include "core/json/json_decode.h"
#include "core/store/metadata.h"
#include "core/store/series_mark_records.h"

namespace kesta {

inline constexpr std::string_view kManifestName = "kesta-backup.json";
// The only format this program writes and reads; a higher one comes from a newer Kesta.
inline constexpr std::uint64_t kBackupFormat = 1;

// One stored book file inside the archive.
struct SavedFile {
  std::string path;  // the entry's name, relative to the backup's root
  FileFormat format = FileFormat::unknown;
  Protection protection = Protection::unknown;
  std::uint64_t size = 0;
  std::string sha256;  // as the library recorded it; the restore checks the bytes against it

  bool operator==(const SavedFile&) const = default;
};

struct SavedBook {
  std::string uuid;
  std::string added_at;
  Metadata metadata;
  bool starred = false;
  ReadingStatus status = ReadingStatus::none;
  std::optional<std::uint8_t> rating;
  std::optional<ReadingPosition> position;
  std::optional<std::string> cover;  // the cover's entry name
  std::vector<SavedFile> files;
  // Not in the text: set by the manifest's reader when it cut this book's texts or lists
  // to what a book may hold as it read them (an older backup's book past the limits).
  bool cut_when_read = false;

  bool operator==(const SavedBook&) const = default;
};

struct SavedCollection {
  std::string name;
  std::vector<std::string> books;  // member uuids, ascending book id

  bool operator==(const SavedCollection&) const = default;
};

struct Manifest {
  std::uint64_t kesta_backup = kBackupFormat;
  std::string app;
  std::string created;  // local "YYYY-MM-DD HH:MM:SS" of the collection
  std::vector<SavedBook> books;
  std::vector<SavedCollection> collections;
  std::vector<SeriesMark> series;
  Json settings;  // {"kindle": …} as written; null when a manifest has none

  bool operator==(const Manifest&) const = default;
};

// The manifest's text: every key of every record in its declared order, two-space
// indents, "key": value, the settings' object keys in byte order, no final line feed.
CoreResult<std::string> write_backup_manifest(const Manifest& manifest);

// The same text written as it goes, a record at a time, into `sink` in pieces of about
// 64 KiB: a library's whole manifest is never held as a tree or a text, only one record
// and one piece. begin(), then add_book() for each book in order, then finish(); a
// failure of the sink ends the writing with it.
class ManifestWriter {
 public:
  using Sink = std::function<CoreResult<void>(std::string_view)>;

  explicit ManifestWriter(Sink sink);

  CoreResult<void> begin(std::uint64_t format, std::string_view app, std::string_view created);
  CoreResult<void> add_book(const SavedBook& book);
  // A book's record as add_book writes it, made beforehand by book_text: a writer that
  // holds many books keeps them as these texts (a small part of the records' memory once
  // packed), not as records.
  CoreResult<void> add_book_text(std::string_view text);
  static CoreResult<std::string> book_text(const SavedBook& book);
  // The text of a record read back from a book_text (as a tree) and changed.
  static CoreResult<std::string> book_text(const Json& value);
  CoreResult<void> finish(const std::vector<SavedCollection>& collections, const std::vector<SeriesMark>& series,
                          const Json& settings);

 private:
  CoreResult<void> put(std::string_view text);
  CoreResult<void> flush_if_full();

  Sink sink_;
  std::string pending_;
  bool any_book_ = false;
};

// The record readers: object form (unknown keys skipped, keys met in byte order since a
// parsed tree keeps them so) or array form in declared order.
CoreResult<void> decode(JsonValue v, SavedFile& out);
CoreResult<void> decode(JsonValue v, SavedBook& out);
CoreResult<void> decode(JsonValue v, SavedCollection& out);
CoreResult<void> decode(JsonValue v, SeriesMark& out);
CoreResult<void> decode(JsonValue v, Manifest& out);

// Reads the top-level object of a parsed manifest; a failure is Json with the reader's
// description.
CoreResult<Manifest> manifest_from_value(const Json& value);

}  // namespace kesta
