/*
 * Brings one collection row into line with its log entry through recursive calls. apply_collection
 * reads the entry and deletes the row, hands over to follow_merge, settles a name clash, or writes
 * the row and its members. follow_merge and the clash branch lead back into apply_collection,
 * often for another uuid, and the whole chain shares one MergeWalk that can stop it. Merges change
 * the log as well as the tables.
 */
#include "core/sync/remote_collection.h"

#include <optional>

#include "core/db/sqlite_error.h"
#include "core/store/metadata_limits.h"
#include "core/sync/field_merge.h"
#include "core/sync/merge_walk.h"
#include "core/text/unicode.h"

namespace kesta::sync {

namespace {

CoreResult<void> apply_collection(SyncLog& log, Library& library, const std::string& uuid, std::int64_t now,
                                  MergeWalk& walk);

CoreResult<void> follow_merge(SyncLog& log, Library& library, const std::string& uuid, std::int64_t now,
                              MergeWalk& walk) {
  // An entry that is its own target has no survivor to pass its fields to, and a uuid the walk
  // refuses to follow ends the chain here, its row untouched.
  std::string target = merge_target(log, kKindCollection, uuid);
  if (target == uuid || !walk.follow_once(uuid)) return {};
  LogFields copy = find_entry(log, kKindCollection, uuid)->fields;
  // The link itself stays behind: carried over it would point the survivor at itself
  // (or back along the chain), and the survivor would count as merged away everywhere.
  copy.erase("into");
  merge_fields(log_entry(log, kKindCollection, target), copy, true);
  // The merged-away row goes before the target is applied: left in place, it could hold the
  // target's name key and be met as a clash.
  TRY(library.conn.execute("DELETE FROM collections WHERE uuid = ?1", uuid));
  return apply_collection(log, library, target, now, walk);
}

CoreResult<void> replace_members(SyncLog& log, Library& library, const std::string& uuid) {
  db::Connection& conn = library.conn;
  std::optional<std::int64_t> id =
      TRY(conn.query_value<std::int64_t>("SELECT id FROM collections WHERE uuid = ?1", uuid));
  if (!id) return fail(db::no_rows_error());
  std::set<std::string> members = member_uuids(log, *find_entry(log, kKindCollection, uuid));
  // The list is rebuilt whole, so members the entry no longer names drop out. A member without a
  // row in books selects nothing; it is linked when the collection is applied again after the book
  // exists.
  TRY(conn.execute("DELETE FROM collection_books WHERE collection_id = ?1", *id));
  db::Statement insert =
      TRY(conn.prepare("INSERT OR IGNORE INTO collection_books (collection_id, book_id)\n"
                       "             SELECT ?1, id FROM books WHERE uuid = ?2"));
  for (const std::string& member : members) TRY(insert.execute(*id, member));
  return {};
}

CoreResult<void> apply_collection(SyncLog& log, Library& library, const std::string& uuid, std::int64_t now,
                                  MergeWalk& walk) {
  MergeWalk::Level level(walk);
  if (!level.entered()) return {};

  const LogEntry* entry = find_entry(log, kKindCollection, uuid);
  if (!entry || entry->fields.empty()) return {};
  // Tested before "deleted", so an entry carrying both still passes its fields to the survivor. An
  // "into" that is not text is no merge.
  if (const Stamped* into = find_field(entry->fields, "into"); into && into->value.is_string())
    return follow_merge(log, library, uuid, now, walk);

  db::Connection& conn = library.conn;
  if (const Stamped* deleted = find_field(entry->fields, "deleted");
      deleted && json_equal(deleted->value, Json(true))) {
    TRY(conn.execute("DELETE FROM collections WHERE uuid = ?1", uuid));
    return {};
  }
  if (!can_make_collection(*entry)) return {};
  // Cut as a book's texts are: another device's name is outside input.
  std::string name = cut_text(find_field(entry->fields, "name")->value.get_ref<const std::string&>(), kMaxNameBytes);
  // Made from the cut name, so key and stored name agree: "Sci-Fi" and "SCI-FI" both give
  // "sci-fi".
  std::string name_key = to_lower(name);

  std::optional<std::string> other = TRY(
      conn.query_value<std::string>("SELECT uuid FROM collections WHERE name_key = ?1 AND uuid <> ?2", name_key, uuid));
  if (other) {
    const LogEntry* other_entry = find_entry(log, kKindCollection, *other);
    if (other_entry && is_live_book(other_entry->fields)) {
      auto [survivor, loser] = merge_books(log, kKindCollection, uuid, *other, now);
      // The loser now carries "into": applying it deletes its row and applies the survivor.
      return apply_collection(log, library, loser, now, walk);
    }
    // The other row's entry is missing or not live, so that row must give way. Without an entry
    // this call returns early and leaves the row, hence the outright delete; then this uuid starts
    // over without that clash.
    TRY(apply_collection(log, library, *other, now, walk));
    TRY(conn.execute("DELETE FROM collections WHERE uuid = ?1", *other));
    return apply_collection(log, library, uuid, now, walk);
  }

  TRY(
      conn.execute("INSERT INTO collections (uuid, name, name_key) VALUES (?1, ?2, ?3)\n"
                   "             ON CONFLICT (uuid) DO UPDATE SET name = ?2, name_key = ?3",
                   uuid, name, name_key));
  return replace_members(log, library, uuid);
}

}  // namespace

bool can_make_collection(const LogEntry& entry) {
  const Stamped* name = find_field(entry.fields, "name");
  return name && name->value.is_string();
}

std::vector<std::string> collection_item_keys(const SyncLog& log) {
  std::vector<std::string> keys;
  for (const auto& [id, entry] : log.entries)
    if (id.first == kKindCollection) keys.push_back(id.second);
  return keys;
}

std::set<std::string> member_uuids(const SyncLog& log, const LogEntry& entry) {
  std::set<std::string> members;
  // With "m:A" and "m:B" both true and A merged into B, both resolve to B and the set holds it
  // once. A field holding false names no member.
  for (const auto& [name, field] : entry.fields)
    if (name.starts_with("m:") && json_equal(field.value, Json(true)))
      members.insert(merge_target(log, kKindBook, std::string_view(name).substr(2)));
  return members;
}

CoreResult<void> apply_remote_collection(SyncLog& log, Library& library, std::string_view uuid, std::int64_t now) {
  MergeWalk walk;
  return apply_collection(log, library, std::string(uuid), now, walk);
}

}  // namespace kesta::sync
