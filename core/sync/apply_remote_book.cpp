/*
 * Brings one book's row in line with its log entry. An entry with a text in "into" has its fields
 * and row joined to the surviving book, which is then applied instead; one marked deleted removes
 * the local book; any other has its metadata rebuilt and its row inserted or updated, followed by
 * links and cover. Metadata that does not parse stops the work before the row is written. One
 * MergeWalk is handed through the recursion between apply_book and follow_merge, and each stops
 * when it refuses. No transaction is opened here, so a caller that wants all or nothing must hold
 * one.
 */
#include "core/sync/apply_remote_book.h"

#include <limits>
#include <optional>
#include <string>

#include "core/store/metadata.h"
#include "core/store/metadata_limits.h"
#include "core/store/removal.h"
#include "core/sync/book_rows.h"
#include "core/sync/cover_fingerprint.h"
#include "core/sync/field_merge.h"
#include "core/sync/merge_walk.h"
#include "core/sync/restore_book_links.h"

namespace kesta::sync {

namespace {

// An absent field and one holding null look the same to callers.
Json field_value(const LogEntry& entry, std::string_view name) {
  const Stamped* field = find_field(entry.fields, name);
  return field ? field->value : Json(nullptr);
}

Json array_or_empty(Json value) { return value.is_array() ? std::move(value) : Json::array(); }

std::optional<std::int64_t> rating_value(const Json& value) {
  if (value.is_number_unsigned()) {
    std::uint64_t rating = value.get<std::uint64_t>();
    // Checked before the cast, which could not hold it: 9223372036854775808 gives none, as do 4.5
    // and "4" further down.
    if (rating > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(rating);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> text_or_none(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// The book's metadata: the entry's members over the stored ones it does not name;
// none when the result would not read as Metadata.
std::optional<std::string> metadata_from_entry(JsonMembers metadata, const LogEntry& entry, const std::string& title) {
  // These names are overwritten even when the entry lacks them, becoming null or, for the lists
  // below, empty. Only stored members outside the names set in this function survive.
  for (std::string_view name : {"title", "language", "publisher", "description", "published"})
    metadata.insert_or_assign(std::string(name), field_value(entry, name));
  for (std::string_view name : {"authors", "identifiers", "tags"})
    metadata.insert_or_assign(std::string(name), array_or_empty(field_value(entry, name)));
  metadata.insert_or_assign("title", Json(title));
  Json series = field_value(entry, "series");
  // The log keeps name and index in one array: ["Cycle", 2] gives series "Cycle" and index 2,
  // ["Cycle"] a null index, and an empty array null for both.
  bool has_series = series.is_array() && !series.empty();
  metadata.insert_or_assign("series", has_series ? series[0] : Json(nullptr));
  metadata.insert_or_assign("series_index", has_series && series.size() >= 2 ? series[1] : Json(nullptr));
  std::string text = object_text(metadata);
  auto parsed = parse_metadata(text);
  if (!parsed.ok()) return std::nullopt;
  // Another device's texts come in as an imported book's do: cut to the library's
  // limits, never refused. The entry itself stays as the account holds it.
  Metadata kept = *parsed;
  cut_metadata_to_limits(kept);
  // The text built above is returned unless something was cut; only then is it written anew from
  // the record.
  if (kept == *parsed) return text;
  return metadata_json(kept).value();
}

CoreResult<std::optional<std::string>> rebuilt_metadata(Library& library, const LogEntry& entry,
                                                        std::optional<std::int64_t> book_id, const std::string& title) {
  JsonMembers metadata;
  if (book_id) metadata = TRY(parse_json_object(TRY(metadata_json_by_id(library, *book_id))));
  return metadata_from_entry(std::move(metadata), entry, title);
}

CoreResult<void> apply_cover(const SyncLog& log, Library& library, const LogEntry& entry, std::string_view uuid) {
  if (!log.folder) return {};
  Json cover = field_value(entry, "cover");
  std::optional<std::string> path = cover_file_path(cover);
  // With no path to be had from the entry, the row keeps the cover it has.
  if (!path) return {};
  std::optional<std::string> current = TRY(cover_path_by_uuid(library.conn, uuid));
  // Compares fingerprints, not paths: when the local cover already matches the entry, its own path
  // stays.
  if (current) {
    Json local = TRY(cover_fingerprint(library.conn, log.folder, *current));
    if (json_equal(local, cover)) return {};
  }
  TRY(library.conn.execute_cached("UPDATE books SET cover_path = ?1 WHERE uuid = ?2", *path, uuid));
  return {};
}

CoreResult<void> apply_book(SyncLog& log, Library& library, const std::string& uuid, MergeWalk& walk);

// The book was merged into another on some device: its fields, row and snapshot join
// the survivor's, and the survivor is applied.
CoreResult<void> follow_merge(SyncLog& log, Library& library, const std::string& uuid, MergeWalk& walk) {
  std::string target = merge_target(log, kKindBook, uuid);
  if (target == uuid) return {};
  if (!walk.follow_once(uuid)) return {};

  // The entry exists, as apply_book found it before coming here. A copy is merged because
  // log_entry may add to the log, and because "deleted" and "into" must go: with them the survivor
  // would itself count as deleted or merged.
  LogFields copy = find_entry(log, kKindBook, uuid)->fields;
  copy.erase("deleted");
  copy.erase("into");
  merge_fields(log_entry(log, kKindBook, target), copy, true);

  db::Connection& conn = library.conn;
  // With both books here the two rows are merged. With only the old one, its row takes the
  // survivor's uuid and keeps its id, so the apply_book call below updates it instead of inserting
  // another.
  if (std::optional<std::int64_t> id = TRY(book_id_by_uuid(conn, uuid))) {
    if (std::optional<std::int64_t> target_id = TRY(book_id_by_uuid(conn, target)))
      TRY(merge_duplicate_book(conn, *id, *target_id));
    else
      TRY(conn.execute_cached("UPDATE books SET uuid = ?1 WHERE id = ?2", target, *id));
  }
  TRY(merge_removed_entries(conn, uuid, target));
  TRY(apply_book(log, library, target, walk));
  // Needed even though apply_book restores links, since it does so only for a row it has just
  // inserted. The survivor may also have been deleted or left unmade, hence the check.
  if (TRY(book_id_by_uuid(conn, target))) TRY(restore_book_links(library, target));
  return {};
}

CoreResult<void> apply_book(SyncLog& log, Library& library, const std::string& uuid, MergeWalk& walk) {
  MergeWalk::Level level(walk);
  if (!level.entered()) return {};

  const LogEntry* found = find_entry(log, kKindBook, uuid);
  if (!found || found->fields.empty()) return {};
  // Tested before "deleted", so an entry carrying both is followed to its survivor and not just
  // removed.
  if (field_value(*found, "into").is_string()) return follow_merge(log, library, uuid, walk);

  db::Connection& conn = library.conn;
  if (json_equal(field_value(*found, "deleted"), Json(true))) {
    if (std::optional<std::int64_t> id = TRY(book_id_by_uuid(conn, uuid))) TRY(remove_book(conn, *id));
    return {};
  }

  // A copy: the steps below may add entries to the log.
  LogEntry entry = *found;
  Json title = field_value(entry, "title");
  if (!title.is_string()) return {};
  // Looked up before the insert, because afterwards a new book could not be told from an updated
  // one.
  std::optional<std::int64_t> book_id = TRY(book_id_by_uuid(conn, uuid));
  std::optional<std::string> metadata = TRY(rebuilt_metadata(library, entry, book_id, title.get<std::string>()));
  if (!metadata) return {};

  std::optional<std::string> added_at = text_or_none(field_value(entry, "added_at"));
  bool starred = json_equal(field_value(entry, "starred"), Json(true));
  std::string status = text_or_none(field_value(entry, "status")).value_or("none");
  std::optional<std::int64_t> rating = rating_value(field_value(entry, "rating"));
  Json position = field_value(entry, "position");
  std::optional<std::string> position_text;
  if (position.is_object()) position_text = value_text(position);

  // Only added_at falls back: without one, a new row gets the current time and an existing row
  // keeps its own. The other columns take the entry's state outright, so a missing star, status,
  // rating or position resets the stored one.
  TRY(conn.execute_cached(
      "INSERT INTO books (uuid, metadata, added_at, starred, status, rating, position)\n"
      "             VALUES (?1, ?2, COALESCE(?3, datetime('now')), ?4, ?5, ?6, ?7)\n"
      "             ON CONFLICT (uuid) DO UPDATE SET metadata = ?2, added_at = COALESCE(?3, added_at),\n"
      "                 starred = ?4, status = ?5, rating = ?6, position = ?7",
      uuid, *metadata, added_at, starred ? 1 : 0, status, rating, position_text));
  // A book that comes back gets what a snapshot of this device kept of it.
  if (!book_id) TRY(restore_book_links(library, uuid));
  // Comes last because it updates the row by uuid and would change nothing before the insert.
  return apply_cover(log, library, entry, uuid);
}

}  // namespace

// Uses the same builder as apply_book but with no stored members, so it answers for a book that
// has no row yet, without touching the database.
bool can_make_book(const LogEntry& entry) {
  Json title = field_value(entry, "title");
  return title.is_string() && metadata_from_entry({}, entry, title.get<std::string>()).has_value();
}

CoreResult<void> apply_remote_book(SyncLog& log, Library& library, std::string_view uuid) {
  MergeWalk walk;
  return apply_book(log, library, std::string(uuid), walk);
}

}  // namespace kesta::sync
