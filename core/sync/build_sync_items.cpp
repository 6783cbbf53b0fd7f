#include "core/sync/build_sync_items.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/crypto/random.h"
#include "core/sync/apply_remote_book.h"
#include "core/sync/local_book_fields.h"
#include "core/sync/local_collections.h"
#include "core/sync/remote_collection.h"
#include "core/text/unicode.h"

namespace kesta::sync {

namespace {

// Stamps a field whose local value differs from the logged one; a field the entry
// lacks only when the value says something.
void record_field(LogEntry& entry, const std::string& name, const Json& value, std::int64_t time) {
  if (const Stamped* logged = find_field(entry.fields, name)) {
    if (json_equal(logged->value, value)) return;
    // A cover that disappeared here is not news for other devices.
    if (name == "cover" && value.is_null()) return;
  } else if (!worth_recording(value)) {
    return;
  }
  stamp_field(entry, name, value, time);
}

void record_book(LogEntry& entry, const LocalBook& book, std::int64_t now) {
  if (const Stamped* deleted = find_field(entry.fields, "deleted"); deleted && json_equal(deleted->value, Json(true))) {
    stamp_field(entry, "deleted", Json(false), now);
    std::vector<std::string> uploads;
    for (const auto& [name, field] : entry.fields)
      if (name.starts_with("u:")) uploads.push_back(name);
    // The account's copies of a revived book's files are no longer counted on.
    for (const std::string& name : uploads) stamp_field(entry, name, Json(false), now);
  }
  // A book the log has never seen carries the time it was added, so an old book first
  // recorded now never outranks a newer edit made elsewhere.
  std::int64_t time = entry.fields.empty() ? std::min(book.added_at_ms, now) : now;
  for (const auto& [name, value] : book.fields) record_field(entry, name, value, time);
}

CoreResult<std::unordered_set<std::string>> removed_uuids(db::Connection& conn) {
  std::unordered_set<std::string> uuids;
  db::Statement rows = TRY(conn.prepare("SELECT uuid FROM removed_books"));
  while (TRY(rows.step())) uuids.insert(TRY(rows.get<std::string>(0)));
  return uuids;
}

CoreResult<void> give_collections_uuids(db::Connection& conn) {
  std::vector<std::int64_t> ids;
  {
    db::Statement rows = TRY(conn.prepare("SELECT id FROM collections WHERE uuid IS NULL"));
    while (TRY(rows.step())) ids.push_back(TRY(rows.get<std::int64_t>(0)));
  }
  for (std::int64_t id : ids) TRY(conn.execute("UPDATE collections SET uuid = ?1 WHERE id = ?2", new_uuid_v4(), id));
  return {};
}

using IsLocalBook = std::function<CoreResult<bool>(const std::string&)>;

CoreResult<void> record_collection(SyncLog& log, const std::string& uuid, const LocalCollection& collection,
                                   const IsLocalBook& is_local, std::int64_t now) {
  std::vector<LoggedMember> known;
  if (const LogEntry* logged = find_entry(log, kKindCollection, uuid)) known = logged_members(log, *logged);
  LogEntry& entry = log_entry(log, kKindCollection, uuid);

  Json name(collection.name);
  if (const Stamped* logged = find_field(entry.fields, "name"); !logged || !json_equal(logged->value, name))
    stamp_field(entry, "name", name, now);

  std::vector<std::string> joined;
  for (const std::string& member : collection.members) {
    bool recorded =
        std::any_of(known.begin(), known.end(), [&](const LoggedMember& logged) { return logged.survivor == member; });
    if (!recorded) joined.push_back(member);
  }
  std::sort(joined.begin(), joined.end());
  for (const std::string& member : joined) stamp_field(entry, "m:" + member, Json(true), now);

  // A member whose book is not in this library is left alone: the book's own removal
  // travels as its "deleted" field.
  for (const LoggedMember& logged : known)
    if (!collection.members.contains(logged.survivor) && TRY(is_local(logged.survivor)))
      stamp_field(entry, "m:" + logged.uuid, Json(false), now);
  return {};
}

CoreResult<void> record_collections(SyncLog& log, db::Connection& conn, const IsLocalBook& is_local, std::int64_t now) {
  TRY(give_collections_uuids(conn));
  LocalCollections collections = TRY(local_collections(conn));
  for (const auto& [uuid, collection] : collections) TRY(record_collection(log, uuid, collection, is_local, now));
  // As with books: a collection pulled from another device that cannot be made yet
  // (its members came before its name) is missing, not deleted.
  auto collection_gone = [&](const std::string& uuid) {
    return !collections.contains(uuid) && can_make_collection(*find_entry(log, kKindCollection, uuid));
  };
  for (const std::string& key :
       vanished_keys(log, kKindCollection, [&](const std::string& uuid) { return !collection_gone(uuid); }))
    stamp_field(log_entry(log, kKindCollection, key), "deleted", Json(true), now);
  return {};
}

CoreResult<void> record_series_marks(SyncLog& log, db::Connection& conn, std::int64_t now) {
  db::Statement statement = TRY(conn.prepare("SELECT name, starred, status FROM series_marks"));
  std::vector<SeriesMarkRow> rows = TRY(series_mark_rows(statement));
  for (const SeriesMarkRow& row : rows) {
    LogEntry& entry = log_entry(log, kKindSeries, to_lower(row.name));
    record_field(entry, "name", Json(row.name), now);
    record_field(entry, "starred", Json(row.starred), now);
    record_field(entry, "status", Json(row.status), now);
  }
  return {};
}

}  // namespace

bool worth_recording(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return !text.empty() && text != "none";
  }
  if (value.is_array()) return !value.empty();
  return true;
}

CoreResult<void> build_sync_items(SyncLog& log, Library& library, std::int64_t now) {
  db::Connection& conn = library.conn;
  LocalBooks books = TRY(local_book_fields(conn, log.folder));
  for (const auto& [uuid, book] : books) record_book(log_entry(log, kKindBook, uuid), book, now);
  std::unordered_set<std::string> removed_here = TRY(removed_uuids(conn));
  // Only a book this device had can have been removed here: one pulled from another
  // device that could not be made into a book is missing, not removed.
  auto gone = [&](const std::string& uuid) {
    if (books.contains(uuid)) return false;
    return removed_here.contains(uuid) || can_make_book(*find_entry(log, kKindBook, uuid));
  };
  for (const std::string& key : vanished_keys(log, kKindBook, [&](const std::string& uuid) { return !gone(uuid); }))
    stamp_field(log_entry(log, kKindBook, key), "deleted", Json(true), now);

  TRY(record_collections(
      log, conn, [&](const std::string& uuid) -> CoreResult<bool> { return books.contains(uuid); }, now));
  return record_series_marks(log, conn, now);
}

CoreResult<bool> build_sync_items(SyncLog& log, Library& library, std::int64_t now, const LocalEdits& edits) {
  db::Connection& conn = library.conn;
  bool new_life = !edits.books_with_files.empty();
  for (const std::string& uuid : edits.books) {
    const LogEntry* entry = find_entry(log, kKindBook, uuid);
    if (!entry || entry->fields.empty() || !is_live_book(entry->fields)) new_life = true;
  }
  LocalBooks books = TRY(local_book_fields(conn, log.folder, edits.books));
  for (const auto& [uuid, book] : books) record_book(log_entry(log, kKindBook, uuid), book, now);
  // The test of the whole scan, asked of the edited books that are not here.
  db::Statement removed = TRY(conn.prepare_cached("SELECT EXISTS (SELECT 1 FROM removed_books WHERE uuid = ?1)"));
  for (const std::string& uuid : edits.books) {
    if (books.contains(uuid)) continue;
    const LogEntry* entry = find_entry(log, kKindBook, uuid);
    if (!entry || entry->fields.empty() || !is_live_book(entry->fields)) continue;
    removed.reset();
    TRY(removed.bind_all(uuid));
    bool removed_here = TRY(removed.step()) && TRY(removed.get<std::int64_t>(0)) != 0;
    removed.reset();
    if (removed_here || can_make_book(*entry)) stamp_field(log_entry(log, kKindBook, uuid), "deleted", Json(true), now);
  }

  if (edits.collections) {
    db::Statement here = TRY(conn.prepare_cached("SELECT EXISTS (SELECT 1 FROM books WHERE uuid = ?1)"));
    auto is_local = [&](const std::string& uuid) -> CoreResult<bool> {
      here.reset();
      TRY(here.bind_all(uuid));
      bool found = TRY(here.step()) && TRY(here.get<std::int64_t>(0)) != 0;
      here.reset();
      return found;
    };
    TRY(record_collections(log, conn, is_local, now));
  }
  if (edits.series) TRY(record_series_marks(log, conn, now));
  return new_life;
}

}  // namespace kesta::sync
