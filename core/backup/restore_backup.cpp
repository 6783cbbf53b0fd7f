#include "core/backup/restore_backup.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "core/db/transaction.h"
#include "core/ereader/kindle_settings.h"
#include "core/files/file_kind.h"
#include "core/files/inner_folder.h"
#include "core/files/place_errors.h"
#include "core/files/replace_file.h"
#include "core/files/staged_file.h"
#include "core/store/backup_rows.h"
#include "core/store/book_edits.h"
#include "core/store/books_reader.h"
#include "core/store/collection_records.h"
#include "core/store/removal.h"
#include "core/store/stored_paths.h"
#include "core/store/unfinished_restore.h"
#include "core/sync/build_sync_items.h"
#include "core/sync/restore_book_links.h"
#include "core/store/metadata_limits.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/zip/zip_errors.h"

namespace kesta {

namespace {

constexpr std::uint64_t kCoverLimit = kMaxCoverFileBytes;

CoreError damaged_here() { return CoreError::invalid("the backup is damaged here"); }
CoreError damaged_file() { return CoreError::invalid("its file in the backup is damaged"); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string problem_line(const SavedBook& book, const std::string& reason) {
  return "\"" + book.metadata.title + "\": " + reason;
}

// A reader that yields at most `limit` bytes of another.
ReadBytes capped(const ReadBytes& read, std::uint64_t limit) {
  auto left = std::make_shared<std::uint64_t>(limit);
  return [read, left](std::span<std::uint8_t> out) -> CoreResult<std::size_t> {
    if (*left == 0) return std::size_t{0};
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *left));
    std::size_t n = TRY(read(out.subspan(0, room)));
    *left -= n;
    return n;
  };
}

// An archive entry whose bytes fail the archive's own checks (CRC, sizes) is as damaged
// as one whose digest differs. Any other failure to read it says what it is: an entry of
// a form this reader does not read (another compression method, encryption) is an
// archive error, an operating-system failure an io error.
CoreError entry_failure(CoreError error) {
  if (zip::is_damaged_entry_data(error)) return damaged_file();
  if (zip::is_archive_io_failure(error)) return zip::carried_io_error(error);
  return error;
}

// Copies one entry into a staging file at `stored_path` in the library's folder (its
// folders made without following a link planted there), checks it and renames it into
// place.
CoreResult<void> place_file(const OpenedBackup& backup, const SavedFile& file,
                            const std::filesystem::path& library_folder, const std::string& stored_path,
                            const RestoreOptions& options) {
  const std::filesystem::path destination = full_path(library_folder, stored_path);
  const std::filesystem::path below = std::filesystem::path(stored_path).parent_path();
  bool folder_made = false;
  if (below.is_relative()) {
    folder_made = TRY(make_inner_folder(library_folder, below));
  } else {  // a path stored whole by an older Kesta
    std::error_code made;
    folder_made = std::filesystem::create_directories(below, made);
    if (made) return fail(io_error(made));
  }
  StagedFile staged = TRY(StagedFile::create(destination));
  WriteBytes write = [&staged](std::span<const std::uint8_t> bytes) {
    return staged.write_all(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  if (options.wrap_file_writer) write = options.wrap_file_writer(std::move(write));
  Sha256 digest;
  std::uint64_t copied = 0;
  auto read = read_backup_entry(backup, file.path, [&](const ReadBytes& entry) {
    CopyOutcome outcome = copy_and_hash(capped(entry, file.size + 1), write, digest);
    copied = outcome.bytes;
    return outcome;
  });
  if (!read.ok()) return fail(entry_failure(std::move(read).error()));
  if (copied != file.size || digest.finish_hex() != file.sha256) return fail(damaged_file());
  TRY(staged.place(destination, Placement::Replace));
  // Its name too is on the disk before the rows that name it commit.
  return flush_new_name(destination.parent_path(), folder_made);
}

void remove_files(const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

struct PlacedFile {
  const SavedFile* file;
  std::string stored_path;
};

// The cover's bytes from the backup, or the reason they could not be had.
CoreResult<std::string> read_cover(const OpenedBackup& backup, const std::string& entry_name) {
  std::string bytes;
  bool too_large = false;
  auto read = read_backup_entry(backup, entry_name, [&](const ReadBytes& entry) {
    std::vector<std::uint8_t> buffer(131072);
    for (;;) {
      auto n = entry(buffer);
      if (!n.ok()) return CopyOutcome{CopyOutcome::Kind::ReadFailed, 0, std::move(n).error()};
      if (*n == 0) break;
      if (bytes.size() + *n > kCoverLimit) {
        too_large = true;
        break;
      }
      bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    return CopyOutcome{CopyOutcome::Kind::Copied, bytes.size(), {}};
  });
  if (!read.ok()) return fail(entry_failure(std::move(read).error()));
  if (too_large) return fail(CoreError::invalid("the cover is larger than 64 MiB"));
  return bytes;
}

// Inside the book's transaction, so that a book is never seen without the cover the
// backup gives it: a run stopped before the commit leaves neither. A cover that cannot
// be read or stored is only a problem line; the book comes in without it.
CoreResult<void> restore_cover(Library& library, const OpenedBackup& backup, const SavedBook& book, std::int64_t id,
                               std::vector<std::string>& problems) {
  std::optional<BookRecord> record = TRY(book_by_id(library, id));
  if (record && names_regular_file(record->cover_path)) return {};
  std::optional<std::string> failure;
  auto bytes = read_cover(backup, *book.cover);
  if (!bytes.ok()) {
    failure = bytes.error().display();
  } else {
    auto stored = store_cover(library, id, *bytes, extension_or_bin(*book.cover));
    if (!stored.ok()) failure = stored.error().display();
  }
  if (failure) problems.push_back("\"" + book.metadata.title + "\": its cover was not restored (" + *failure + ")");
  return {};
}

CoreResult<void> write_book(Library& library, const OpenedBackup& backup, const SavedBook& book,
                            const std::string& uuid, RestoredBook& restored, const std::vector<PlacedFile>& placed,
                            std::span<const std::string> collection_keys, std::vector<std::string>& problems) {
  BackupBookValues values;
  if (book.rating && *book.rating >= 1 && *book.rating <= 5) values.rating = *book.rating;
  if (book.position && book.position->progress >= 0 && book.position->progress <= 1) {
    values.position_json = position_json(*book.position);
  }
  values.status = book.status;
  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    if (!restored.added) {
      std::optional<std::string> stored = TRY(stored_metadata(library, restored.id));
      Metadata merged = book.metadata;
      if (stored) merged = merge_missing_metadata(TRY(parse_metadata(*stored)), book.metadata);
      values.metadata_json = TRY(metadata_json(merged));
      TRY(fill_book_from_backup(library, restored.id, values));
    } else {
      values.metadata_json = TRY(metadata_json(book.metadata));
      restored.id = TRY(insert_backup_book(library, uuid, book.added_at, book.starred, values));
    }
    for (const PlacedFile& entry : placed) {
      TRY(insert_file_if_new(library, restored.id, entry.file->format, entry.file->protection, entry.stored_path,
                             entry.file->size, entry.file->sha256));
    }
    if (restored.added) {
      TRY(sync::restore_book_links(library, uuid));
      // A book this restore adds joins, with its own commit, the collections of the
      // backup that the library has already: a run stopped later, and run again, finds
      // the book existing and would not add it to them any more.
      for (const std::string& key : collection_keys) {
        if (std::optional<std::int64_t> collection = TRY(collection_by_name_key(library, key))) {
          TRY(add_book_to_collection(library, *collection, restored.id));
        }
      }
    }
    if (book.cover) TRY(restore_cover(library, backup, book, restored.id, problems));
    return {};
  });
}

// The name a collection of the backup has in the library, as the store keeps it (its
// characters kept, cut to its limit, trimmed), and the key it is found by. Both the
// book's commit and the collections' step find a collection by this one key, so that a
// run stopped between them and run again joins every member; none for a name that is
// empty once kept.
struct CollectionName {
  std::string name;
  std::string key;
};
std::optional<CollectionName> kept_collection_name(std::string_view backup_name) {
  const std::string kept = cut_text(backup_name, kMaxNameBytes);
  std::string_view name = trim(kept);
  if (name.empty()) return std::nullopt;
  return CollectionName{std::string(name), to_lower(name)};
}

// The name keys of the backup's collections that name each member, by the member's
// uuid as the backup writes it.
std::unordered_map<std::string, std::vector<std::string>> collection_keys_by_member(const OpenedBackup& backup) {
  std::unordered_map<std::string, std::vector<std::string>> keys;
  for (const SavedCollection& collection : backup.manifest.collections) {
    std::optional<CollectionName> kept = kept_collection_name(collection.name);
    if (!kept) continue;
    for (const std::string& member : collection.books) {
      std::vector<std::string>& of_member = keys[member];
      if (std::find(of_member.begin(), of_member.end(), kept->key) == of_member.end()) of_member.push_back(kept->key);
    }
  }
  return keys;
}

// The sentence of a restore a full disk stopped: the books before it came in and stay, so
// it says how many, before the disk's own sentence.
CoreError stopped_part_way(const CoreError& error, std::uint64_t done, std::uint64_t total) {
  return CoreError::invalid("The restore stopped after " + std::to_string(done) + " of " + std::to_string(total) +
                            " books had come in. " + error.display());
}

}  // namespace

Metadata merge_missing_metadata(Metadata stored, const Metadata& backup) {
  if (stored.authors.empty()) stored.authors = backup.authors;
  if (!stored.language) stored.language = backup.language;
  if (!stored.publisher) stored.publisher = backup.publisher;
  if (!stored.description) stored.description = backup.description;
  if (stored.identifiers.empty()) stored.identifiers = backup.identifiers;
  if (!stored.series) {
    stored.series = backup.series;
    stored.series_index = backup.series_index;
  }
  if (stored.tags.empty()) stored.tags = backup.tags;
  if (!stored.published) stored.published = backup.published;
  return stored;
}

std::optional<std::string> normalized_uuid(std::string_view text) {
  std::string_view body = text;
  if (text.size() == 45 && equal_ignoring_ascii_case(text.substr(0, 9), "urn:uuid:")) {
    body = text.substr(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, 36);
  }
  std::string hex;
  if (body.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (body[i] == '-')) return std::nullopt;
      if (!dash) hex += body[i];
    }
  } else if (body.size() == 32 && body.data() == text.data()) {
    hex = body;
  } else {
    return std::nullopt;
  }
  for (char c : hex)
    if (!is_hex(c)) return std::nullopt;
  hex = ascii_lower(hex);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::optional<std::string> restore_kindle_settings(const std::filesystem::path& folder, const Json& kindle) {
  auto read = decode_json_value<KindleSettings>(kindle);
  if (!read.ok() || *read == KindleSettings{}) return std::nullopt;
  auto written = write_kindle_settings_if_absent(folder, *read);
  if (!written.ok()) return written.error().display();
  return std::nullopt;
}

bool is_storage_full(const CoreError& error) {
  return error.kind == CoreError::Kind::Io && (error.text.ends_with("(os error " + std::to_string(ENOSPC) + ")") ||
                                               error.text.ends_with("(os error " + std::to_string(EDQUOT) + ")"));
}

CoreResult<RestoredBook> restore_backup(Library& library, const OpenedBackup& backup, const SavedBook& book,
                                        const sync::SyncLog& log, std::vector<std::string>& problems,
                                        const RestoreOptions& options, std::span<const std::string> collection_keys) {
  // Everything the backup says about the book is checked before anything is placed.
  std::optional<std::string> uuid = normalized_uuid(book.uuid);
  if (!uuid) return fail(damaged_here());
  for (const SavedFile& file : book.files) {
    if (file.sha256.size() != 64 || !is_lower_hex(file.sha256)) return fail(damaged_here());
    if (file.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail(damaged_here());
  }
  const std::string target = sync::merge_target(log, sync::kKindBook, *uuid);
  RestoredBook restored;
  std::optional<std::int64_t> existing = TRY(book_id_by_uuid(library, target));

  std::vector<PlacedFile> placed;
  std::vector<std::filesystem::path> created;  // new files of this call, removed if the book fails
  auto undo = [&](CoreError error) -> CoreResult<RestoredBook> {
    remove_files(created);
    return fail(std::move(error));
  };
  for (const SavedFile& file : book.files) {
    auto row = file_by_sha256(library, file.sha256);
    if (!row.ok()) return undo(std::move(row).error());
    std::string stored_path;
    bool fresh = false;
    if (*row) {
      if (!existing) existing = (*row)->book_id;
      if (is_regular_file_at(full_path(library.folder, (*row)->path))) continue;
      stored_path = (*row)->path;
    } else {
      stored_path = "books/" + file.sha256.substr(0, 2) + "/" + file.sha256 + "." + extension_or_bin(file.path);
      fresh = true;
    }
    CoreResult<void> done = library.folder ? place_file(backup, file, *library.folder, stored_path, options)
                                           : fail(CoreError::invalid("this library has no folder for files"));
    if (!done.ok()) {
      CoreError error = std::move(done).error();
      if (is_storage_full(error)) return undo(std::move(error));
      problems.push_back(problem_line(book, error.display()));
      continue;
    }
    if (fresh) created.emplace_back(full_path(library.folder, stored_path));
    placed.push_back(PlacedFile{&file, std::move(stored_path)});
  }
  if (!existing && placed.empty()) return undo(CoreError::invalid("its file is not in the backup"));
  restored.added = !existing;
  if (existing) restored.id = *existing;
  auto written = write_book(library, backup, book, target, restored, placed, collection_keys, problems);
  if (!written.ok()) return undo(std::move(written).error());
  return restored;
}

CoreResult<RestoreReport> restore_library(Library& library, const std::filesystem::path& path, std::int64_t now,
                                          const BackupProgress& progress, const RestoreOptions& options) {
  OpenedBackup backup = TRY(open_backup(path));
  return restore_library(library, backup, now, progress, options);
}

CoreResult<RestoreReport> restore_library(Library& library, const OpenedBackup& backup, std::int64_t now,
                                          const BackupProgress& progress, const RestoreOptions& options) {
  sync::SyncLog log = TRY(db::in_transaction(library.conn, [&]() -> CoreResult<sync::SyncLog> {
    sync::SyncLog loaded = TRY(sync::load_sync_log(library));
    if (!loaded.entries.empty()) {
      TRY(sync::build_sync_items(loaded, library, now));
      TRY(sync::save_sync_log(loaded, library));
    }
    return loaded;
  }));

  // Until the book loop ends, a kill may leave placed files that no row names yet: the
  // mark has the library's next opening remove them.
  if (library.folder) TRY(mark_restore_started(*library.folder));
  struct Unmark {
    const OptionalFolder& folder;
    ~Unmark() {
      if (folder) mark_restore_finished(*folder);
    }
  } unmark{library.folder};
  RestoreReport report;
  std::unordered_map<std::string, RestoredBook> table;
  const std::unordered_map<std::string, std::vector<std::string>> keys_of_member = collection_keys_by_member(backup);
  const std::vector<SavedBook>& books = backup.manifest.books;
  for (std::size_t i = 0; i < books.size(); ++i) {
    if (progress) progress(i, books.size());
    // A backup is outside input too: its texts come in as an imported book's do.
    SavedBook book = books[i];
    if (cut_metadata_to_limits(book.metadata) || book.cut_when_read)
      report.problems.push_back(metadata_cut_note("\"" + book.metadata.title + "\""));
    auto keys = keys_of_member.find(book.uuid);
    auto restored = restore_backup(
        library, backup, book, log, report.problems, options,
        keys == keys_of_member.end() ? std::span<const std::string>() : std::span<const std::string>(keys->second));
    if (!restored.ok()) {
      CoreError error = std::move(restored).error();
      if (is_storage_full(error)) {
        CoreError told =
            library.folder ? told_for_library(std::move(error), *library.folder, "restore") : std::move(error);
        return fail(stopped_part_way(told, report.added + report.existing, books.size()));
      }
      report.problems.push_back(problem_line(book, error.display()));
      continue;
    }
    ++(restored->added ? report.added : report.existing);
    table[books[i].uuid] = *restored;
  }
  if (progress) progress(books.size(), books.size());

  TRY(db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    for (const SavedCollection& collection : backup.manifest.collections) {
      std::optional<CollectionName> kept = kept_collection_name(collection.name);
      if (!kept) continue;
      std::optional<std::int64_t> id = TRY(collection_by_name_key(library, kept->key));
      const bool created = !id;
      if (!id) id = TRY(insert_collection(library, kept->name, kept->key));
      for (const std::string& member : collection.books) {
        auto found = table.find(member);
        if (found == table.end()) continue;
        if (created || found->second.added) TRY(add_book_to_collection(library, *id, found->second.id));
      }
    }
    for (const SeriesMark& mark : backup.manifest.series) {
      // Names are trimmed and empty ones skipped, as collection names are.
      const std::string kept = cut_text(mark.name, kMaxNameBytes);
      std::string_view name = trim(kept);
      if (name.empty()) continue;
      TRY(insert_series_mark_if_new(library, SeriesMark{std::string(name), mark.starred, mark.status}));
    }
    return {};
  }));

  if (!library.folder) {
    report.problems.push_back("The Kindle settings could not be saved: this library has no folder for settings");
  } else {
    const Json& settings = backup.manifest.settings;
    const Json kindle = settings.is_object() && settings.contains("kindle") ? settings.at("kindle") : Json(nullptr);
    if (std::optional<std::string> problem = restore_kindle_settings(*library.folder, kindle)) {
      report.problems.push_back(std::move(*problem));
    }
  }
  return report;
}

}  // namespace kesta
