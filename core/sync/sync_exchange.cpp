#include "core/sync/sync_exchange.h"

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "core/store/collection_records.h"
#include "core/sync/build_sync_items.h"
#include "core/sync/local_edits.h"
#include "core/sync/cover_fingerprint.h"
#include "core/sync/field_merge.h"
#include "core/sync/reconcile_files.h"
#include "core/sync/remote_collection.h"
#include "core/sync/apply_remote_book.h"
#include "core/sync/sync_meta_values.h"
#include "core/text/unicode.h"

namespace kesta::sync {

namespace {

bool known_kind(std::string_view kind) { return kind == kKindBook || kind == kKindCollection || kind == kKindSeries; }

CoreResult<void> apply_all_collections(SyncLog& log, Library& library, std::int64_t now) {
  for (const std::string& key : collection_item_keys(log)) TRY(apply_remote_collection(log, library, key, now));
  return {};
}

// The series mark row agrees with its entry; marks whose names differ from it only in
// case go, so one row stands for the series.
CoreResult<void> apply_remote_series(const SyncLog& log, Library& library, const std::string& key) {
  const LogEntry* entry = find_entry(log, kKindSeries, key);
  if (!entry) return {};
  const Stamped* name = find_field(entry->fields, "name");
  if (!name || !name->value.is_string()) return {};
  const std::string& text = name->value.get_ref<const std::string&>();
  db::Connection& conn = library.conn;
  TRY(conn.execute("DELETE FROM series_marks WHERE name = ?1", text));
  std::vector<std::string> same;
  {
    db::Statement rows = TRY(conn.prepare("SELECT name FROM series_marks"));
    while (TRY(rows.step())) {
      std::string other = TRY(rows.get<std::string>(0));
      if (to_lower(other) == key) same.push_back(std::move(other));
    }
  }
  for (const std::string& other : same) TRY(conn.execute("DELETE FROM series_marks WHERE name = ?1", other));
  const Stamped* starred = find_field(entry->fields, "starred");
  const Stamped* status = find_field(entry->fields, "status");
  bool is_starred = starred && json_equal(starred->value, Json(true));
  std::string status_text = status && status->value.is_string() ? status->value.get<std::string>() : "none";
  TRY(conn.execute("INSERT INTO series_marks (name, starred, status) VALUES (?1, ?2, ?3)", text, is_starred ? 1 : 0,
                   status_text));
  return {};
}

// The digest of the covers' file stamps as they stand now (cover_stamps). Without a
// book come or gone or a cover path changed since the held log's mark (`same_books`),
// the covers are those of the kept answer.
CoreResult<std::string> current_cover_stamps(Library& library, HeldLog& held, bool same_books) {
  if (!same_books) return held.cover_look.stamps(library.folder, TRY(stamped_cover_paths(library.conn)));
  TRY(held.get(library));
  std::optional<std::vector<std::string>>& kept = held.answers().stamped_covers;
  if (!kept) kept = TRY(stamped_cover_paths(library.conn));
  return held.cover_look.stamps(library.folder, *kept);
}

// Whether one of these books holds a file here.
CoreResult<bool> any_book_holds_files(Library& library, const std::vector<LogKey>& books) {
  db::Statement holds = TRY(library.conn.prepare_cached(
      "SELECT EXISTS (SELECT 1 FROM files f JOIN books b ON b.id = f.book_id WHERE b.uuid = ?1)"));
  for (const auto& [kind, key] : books) {
    if (kind != kKindBook) continue;
    holds.reset();
    TRY(holds.bind_all(key));
    const bool found = TRY(holds.step()) && TRY(holds.get<std::int64_t>(0)) != 0;
    holds.reset();
    if (found) return true;
  }
  return false;
}

}  // namespace

std::string item_fields_text(const LogFields& fields) { return log_fields_text(fields); }

CoreResult<void> scan_local_changes(Library& library, std::int64_t now) {
  HeldLog held = HeldLog::for_one_call();
  return scan_local_changes(library, now, held);
}

CoreResult<void> scan_local_changes(Library& library, std::int64_t now, HeldLog& held) {
  // The edits since the library last agreed with the held log, when each is on record.
  const std::optional<LocalEdits> edits = TRY(held.own_edits(library));
  const bool agreed = edits && edits->empty();
  const bool same_books = edits && !edits->reshaped;
  // Looked at before the scan: a cover replaced while it runs shows at the next pass.
  std::string covers = TRY(current_cover_stamps(library, held, same_books));
  // A cover file changed on disk is seen only by the whole scan.
  const bool covers_kept = edits && covers == held.covers;
  if (agreed && covers_kept && !TRY(removed_files_attachable(*TRY(held.get(library)), library))) return {};
  TRY(held_step(library, held, [&]() -> CoreResult<void> {
    SyncLog& log = *TRY(held.get(library));
    bool merged = false;
    if (covers_kept) {
      if (TRY(build_sync_items(log, library, now, *edits)))
        merged = TRY(reconcile_book_files(log, library, now));
      else
        merged = TRY(reconcile_edited_book_files(log, library, now, edits->books));
    } else {
      TRY(build_sync_items(log, library, now));
      merged = TRY(reconcile_book_files(log, library, now));
    }
    if (merged) TRY(apply_all_collections(log, library, now));
    TRY(save_sync_log(log, library));
    return held.settle(library, true, covers_kept && same_books && !merged);
  }));
  held.covers = std::move(covers);
  return {};
}

CoreResult<std::vector<Item>> pending_items(Library& library) {
  HeldLog held = HeldLog::for_one_call();
  return pending_items(library, held);
}

CoreResult<std::vector<Item>> pending_items(Library& library, HeldLog& held) {
  SyncLog& log = *TRY(held.get(library));
  std::vector<Item> batch;
  if (held.answers().nothing_pending) return batch;
  std::size_t total = 0;
  log.entries.for_each_dirty([&](const LogNode& node) {
    const auto& [id, entry] = node;
    LogFields kept;
    for (const std::string& name : entry.dirty)
      if (auto field = entry.fields.find(name); field != entry.fields.end()) kept.insert(*field);
    std::size_t size = item_fields_text(kept).size();
    if (!batch.empty() && total + size > kBatchBytes) return false;
    total += size;
    batch.push_back(Item{id.first, id.second, std::move(kept)});
    return batch.size() < kBatchItems;
  });
  held.answers().nothing_pending = batch.empty();
  return batch;
}

CoreResult<bool> apply_answer(Library& library, const std::vector<Item>& sent, const std::vector<Item>& received,
                              std::int64_t cursor, std::int64_t now) {
  HeldLog held = HeldLog::for_one_call();
  return apply_answer(library, sent, received, cursor, now, held);
}

CoreResult<bool> apply_answer(Library& library, const std::vector<Item>& sent, const std::vector<Item>& received,
                              std::int64_t cursor, std::int64_t now, HeldLog& held) {
  ChangedBooks books;
  return apply_answer(library, sent, received, cursor, now, held, books);
}

CoreResult<bool> apply_answer(Library& library, const std::vector<Item>& sent, const std::vector<Item>& received,
                              std::int64_t cursor, std::int64_t now, HeldLog& held, ChangedBooks& books) {
  books = ChangedBooks{};
  const bool unedited = TRY(held.agrees(library));
  // An empty answer to an empty request over a library that still agrees with the held
  // log, its links checked, leaves everything as it stands: nothing is written.
  if (unedited && held.links_checked && sent.empty() && received.empty() &&
      TRY(read_sync_meta_value(library, "cursor")) == std::to_string(cursor) &&
      !TRY(removed_files_attachable(*TRY(held.get(library)), library)))
    return false;
  // Edits made while the request travelled, each on record, are scanned alone unless a
  // cover file changed on disk too.
  std::optional<LocalEdits> edits;
  if (!unedited) {
    edits = TRY(held.own_edits(library));
    if (edits && TRY(current_cover_stamps(library, held, !edits->reshaped)) != held.covers) edits.reset();
  }
  std::vector<LogKey> broken;
  CoreResult<bool> applied = held_step(library, held, [&]() -> CoreResult<bool> {
    // The collections as the window lists them, to tell whether the answer changed them:
    // applying it writes every collection's members again, changed or not.
    std::optional<std::vector<CollectionRecord>> collections_before;
    if (!received.empty()) collections_before = TRY(collections_with_books(library));
    SyncLog& log = *TRY(held.get(library));
    bool whole_repair = !unedited;
    if (edits)
      whole_repair = TRY(build_sync_items(log, library, now, *edits));
    else if (!unedited)
      TRY(build_sync_items(log, library, now));

    for (const Item& item : sent) {
      if (!known_kind(item.kind)) continue;
      LogEntry& entry = log_entry(log, item.kind, item.key);
      for (const auto& [name, field] : item.fields) {
        const Stamped* current = find_field(entry.fields, name);
        if (current && current->stamp == field.stamp) {
          entry.dirty.erase(name);
          entry.touched = true;
        }
      }
    }

    std::vector<std::pair<std::string, std::string>> changed;
    // Changed books that held no live entry before: they may hold files here that a live
    // book's entry names.
    std::vector<LogKey> revived;
    for (const Item& item : received) {
      if (!known_kind(item.kind)) continue;
      const LogEntry* before = find_entry(log, item.kind, item.key);
      const bool was_live = before && is_live_book(before->fields);
      if (merge_fields(log_entry(log, item.kind, item.key), item.fields, false)) {
        changed.emplace_back(item.kind, item.key);
        if (item.kind == kKindBook && !was_live) revived.emplace_back(item.kind, item.key);
      }
    }
    // Only a merged item can close a circle in links that were checked before.
    if (!held.links_checked)
      broken = break_merge_circles(log);
    else if (!changed.empty())
      broken = break_merge_circles(log, changed);
    // An entry that stays itself may have been merged away here before: it is made again.
    changed.insert(changed.end(), broken.begin(), broken.end());
    revived.insert(revived.end(), broken.begin(), broken.end());

    std::vector<std::string> to_check;
    if (edits) to_check = edits->books;
    for (const auto& [kind, key] : changed) {
      if (kind != kKindBook) continue;
      TRY(apply_remote_book(log, library, key));
      // A book merged into another adds its fields to that book's entry.
      to_check.push_back(key);
      if (std::string target = merge_target(log, kKindBook, key); target != key) to_check.push_back(std::move(target));
    }
    // The repair went over the library and log at the end of the last step. Since then
    // only the changed books' entries (and those they merged into) can name another
    // book's file, unless a file row was written or a book came back to life holding its
    // files: then the repair looks at every book. Unchanged since, a library and log
    // need it again only for a removed book's file that came back on disk.
    bool merged = false;
    const bool look_at_every_book =
        whole_repair || (!changed.empty() && (!held.records_writes(library) || TRY(files_written(library.conn)) ||
                                              TRY(any_book_holds_files(library, revived))));
    if (look_at_every_book)
      merged = TRY(reconcile_book_files(log, library, now));
    else if (edits || !changed.empty())
      merged = TRY(reconcile_edited_book_files(log, library, now, to_check));
    else if (TRY(removed_files_attachable(log, library)))
      merged = TRY(reconcile_book_files(log, library, now));
    for (const auto& [kind, key] : changed)
      if (kind == kKindSeries) TRY(apply_remote_series(log, library, key));
    if (!changed.empty() || merged) TRY(apply_all_collections(log, library, now));

    TRY(save_sync_log(log, library));
    TRY(save_cursor(library, cursor));
    held.links_checked = true;
    const bool same_books = unedited || (edits && !edits->reshaped);
    TRY(held.settle(library, true, same_books && changed.empty() && !merged));
    // A book merged away is named with the book it was merged into, which gained its
    // files, cover, star, rating and collections.
    std::set<std::string, std::less<>> named;
    auto name = [&](std::string uuid) {
      if (!named.contains(uuid)) books.uuids.push_back(*named.insert(std::move(uuid)).first);
    };
    for (const auto& [kind, key] : changed) {
      if (kind != kKindBook) continue;
      name(key);
      name(merge_target(log, kKindBook, key));
    }
    books.every = merged;
    for (const auto& [kind, key] : changed) books.series_marks |= kind == kKindSeries;
    books.collections = merged || (collections_before && TRY(collections_with_books(library)) != *collections_before);
    return !changed.empty() || merged;
  });
  if (!applied.ok()) books = ChangedBooks{};
  // Said once: the set-aside link keeps its stamp, so the circle does not come back.
  if (applied.ok())
    for (const auto& [kind, key] : broken)
      std::fprintf(stderr, "sync: merges in a circle, the %s %s stays itself\n", kind.c_str(), key.c_str());
  return applied;
}

CoreResult<std::uint64_t> count_waiting_books(Library& library, HeldLog& held) {
  TRY(held.get(library));
  auto& kept = held.answers().waiting_books;
  if (!kept) kept = TRY(count_waiting_books(library));
  return *kept;
}

CoreResult<std::uint64_t> count_waiting_books(Library& library) {
  std::uint64_t waiting = 0;
  db::Statement rows =
      TRY(library.conn.prepare("SELECT fields FROM sync_items WHERE kind = 'book'\n"
                               "   AND NOT EXISTS (SELECT 1 FROM books WHERE books.uuid = sync_items.key)"));
  while (TRY(rows.step())) {
    LogEntry entry{TRY(parse_log_fields(TRY(rows.get<std::string_view>(0)))), {}, false};
    if (!entry.fields.empty() && is_live_book(entry.fields) && !can_make_book(entry)) ++waiting;
  }
  return waiting;
}

}  // namespace kesta::sync
