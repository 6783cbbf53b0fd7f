#include "core/sync/reconcile_files.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/sync/apply_remote_book.h"
#include "core/sync/field_merge.h"
#include "core/sync/removed_snapshot_reader.h"

namespace kesta::sync {

namespace {

struct Attachable {
  std::int64_t book_id = 0;
  snapshot::File file;
};

// The files of books removed here that a book without files names in its entry and
// whose stored file is still on disk. Only reads; nothing when no book was removed.
CoreResult<std::vector<Attachable>> removed_files_to_attach(const SyncLog& log, Library& library) {
  db::Connection& conn = library.conn;
  std::vector<Attachable> found;
  if (!TRY(conn.query_value<std::int64_t>("SELECT EXISTS (SELECT 1 FROM removed_books)")).value_or(0)) return found;
  std::vector<std::pair<std::int64_t, std::string>> bookless;
  {
    db::Statement rows = TRY(conn.prepare("SELECT id, uuid FROM books WHERE id NOT IN (SELECT book_id FROM files)"));
    while (TRY(rows.step())) bookless.emplace_back(TRY(rows.get<std::int64_t>(0)), TRY(rows.get<std::string>(1)));
  }
  if (bookless.empty()) return found;
  std::vector<snapshot::File> files;
  {
    db::Statement rows = TRY(conn.prepare("SELECT files FROM removed_books"));
    while (TRY(rows.step())) {
      std::vector<snapshot::File> more = TRY(parse_file_snapshots(TRY(rows.get<std::string_view>(0))));
      files.insert(files.end(), more.begin(), more.end());
    }
  }
  // Each book's entry names few files: those are looked up among the removed ones, which
  // are never compared one by one with every book that has no file.
  std::unordered_map<std::string_view, std::vector<std::size_t>> removed_by_sha;
  for (std::size_t i = 0; i < files.size(); ++i) removed_by_sha[files[i].sha256].push_back(i);
  std::vector<std::size_t> named;
  for (const auto& [id, uuid] : bookless) {
    const LogEntry* entry = find_entry(log, kKindBook, uuid);
    if (!entry) continue;
    named.clear();
    for_each_listed_file(entry->fields, [&](std::string_view sha) {
      auto removed = removed_by_sha.find(sha);
      if (removed != removed_by_sha.end()) named.insert(named.end(), removed->second.begin(), removed->second.end());
    });
    // In the order the removed books hold them, as before.
    std::sort(named.begin(), named.end());
    for (std::size_t i : named)
      if (stored_file_exists(conn, files[i].path)) found.push_back(Attachable{id, files[i]});
  }
  return found;
}

// True when it attached any.
CoreResult<bool> attach_removed_files(const SyncLog& log, Library& library) {
  std::vector<Attachable> found = TRY(removed_files_to_attach(log, library));
  if (found.empty()) return false;
  db::Statement insert =
      TRY(library.conn.prepare("INSERT OR IGNORE INTO files (book_id, format, protection, path, size, sha256)\n"
                               "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (const Attachable& one : found)
    TRY(insert.execute(one.book_id, one.file.format, one.file.protection, one.file.path, one.file.size,
                       one.file.sha256));
  return true;
}

using FileOwners = std::unordered_map<std::string, std::string>;  // "f:" + SHA-256 -> uuid

CoreResult<FileOwners> file_owners(db::Connection& conn) {
  FileOwners owners;
  db::Statement rows =
      TRY(conn.prepare("SELECT 'f:' || f.sha256, b.uuid FROM files f JOIN books b ON b.id = f.book_id"));
  while (TRY(rows.step())) owners.insert_or_assign(TRY(rows.get<std::string>(0)), TRY(rows.get<std::string>(1)));
  return owners;
}

// The live book other than `uuid` that holds here a file the live entry of `uuid` lists
// (the first such file in the entry's order), if any.
std::optional<std::string> conflict_of(const SyncLog& log, const FileOwners& owners, std::string_view uuid,
                                       const LogEntry& entry) {
  if (entry.fields.empty() || !is_live_book(entry.fields)) return std::nullopt;
  // Only the entry's files can name an owner.
  for (auto field = entry.fields.lower_bound("f:"); field != entry.fields.end() && field->first.starts_with("f:");
       ++field) {
    auto owner = owners.find(field->first);
    if (owner == owners.end() || owner->second == uuid) continue;
    const LogEntry* other = find_entry(log, kKindBook, owner->second);
    if (other && is_live_book(other->fields)) return owner->second;
  }
  return std::nullopt;
}

// The first (book, owner) pair, in log order from the book `from` on, of live books where
// the book's entry lists a file that the owner holds here.
std::optional<std::pair<std::string, std::string>> first_conflict(const SyncLog& log, const FileOwners& owners,
                                                                  const std::string& from) {
  for (auto it = log.entries.lower_bound(LogKey{std::string(kKindBook), from});
       it != log.entries.end() && it->first.first == kKindBook; ++it) {
    if (std::optional<std::string> owner = conflict_of(log, owners, it->first.second, it->second))
      return std::pair{it->first.second, std::move(*owner)};
  }
  return std::nullopt;
}

// The files two books hold here, as file_owners names them.
CoreResult<std::vector<std::pair<std::string, std::string>>> files_of(db::Connection& conn, const std::string& a,
                                                                      const std::string& b) {
  std::vector<std::pair<std::string, std::string>> found;
  db::Statement rows = TRY(conn.prepare_cached(
      "SELECT 'f:' || f.sha256, b.uuid FROM files f JOIN books b ON b.id = f.book_id WHERE b.uuid IN (?1, ?2)"));
  TRY(rows.bind_all(a, b));
  while (TRY(rows.step())) found.emplace_back(TRY(rows.get<std::string>(0)), TRY(rows.get<std::string>(1)));
  return found;
}

// The same as conflict_of for one book, each of its files looked up in the library.
CoreResult<std::optional<std::string>> holder_of_listed_file(const SyncLog& log, db::Connection& conn,
                                                             const std::string& uuid) {
  const LogEntry* entry = find_entry(log, kKindBook, uuid);
  if (!entry || entry->fields.empty() || !is_live_book(entry->fields)) return std::optional<std::string>();
  db::Statement owner =
      TRY(conn.prepare_cached("SELECT b.uuid FROM files f JOIN books b ON b.id = f.book_id WHERE f.sha256 = ?1"));
  for (auto field = entry->fields.lower_bound("f:"); field != entry->fields.end() && field->first.starts_with("f:");
       ++field) {
    owner.reset();
    TRY(owner.bind_all(std::string_view(field->first).substr(2)));
    std::optional<std::string> held_by;
    if (TRY(owner.step())) held_by = TRY(owner.get<std::string>(0));
    owner.reset();
    if (!held_by || *held_by == uuid) continue;
    const LogEntry* other = find_entry(log, kKindBook, *held_by);
    if (other && is_live_book(other->fields)) return held_by;
  }
  return std::optional<std::string>();
}

// Merges, in log order, every pair of live books where one's entry lists a file the other
// holds here, until none is left: each merge makes one more live entry dead, so this ends.
// The books' files are read once; a merge changes only the files of the two books it
// merges, and after it no conflict can appear before the survivor or between the
// survivor and the entry just merged (their fields and their files' owners are as
// before), so the look goes on from there; only a file the survivor takes back from the
// trash sends it to the start again.
CoreResult<bool> merge_shared_files(SyncLog& log, Library& library, std::int64_t now) {
  FileOwners owners = TRY(file_owners(library.conn));
  bool merged = false;
  std::string from;
  std::optional<std::pair<std::string, std::string>> conflict = first_conflict(log, owners, from);
  while (conflict) {
    const auto [book, owner] = std::move(*conflict);
    std::vector<std::pair<std::string, std::string>> before = TRY(files_of(library.conn, book, owner));
    auto [survivor, loser] = merge_books(log, kKindBook, book, owner, now);
    TRY(apply_remote_book(log, library, loser));
    merged = true;
    std::vector<std::pair<std::string, std::string>> after = TRY(files_of(library.conn, survivor, loser));
    std::unordered_set<std::string_view> held_before;
    for (const auto& [name, uuid] : before) {
      held_before.insert(name);
      if (auto it = owners.find(name); it != owners.end() && it->second == uuid) owners.erase(it);
    }
    bool taken_back = false;
    for (const auto& [name, uuid] : after) {
      if (!held_before.contains(name)) taken_back = true;
      owners.insert_or_assign(name, uuid);
    }
    if (taken_back) {
      from.clear();
      conflict = first_conflict(log, owners, from);
      continue;
    }
    conflict.reset();
    if (survivor != book) {
      // The survivor comes before the book just merged: its own entry grew.
      if (const LogEntry* entry = find_entry(log, kKindBook, survivor))
        if (std::optional<std::string> other = conflict_of(log, owners, survivor, *entry))
          conflict = std::pair{survivor, std::move(*other)};
    }
    from = book;
    if (!conflict) conflict = first_conflict(log, owners, from);
  }
  return merged;
}

// merge_shared_files over a library and log where only these books' entries can name
// a file another live book holds (see reconcile_edited_book_files): the same merges in
// the same order, each book checked in log order and the survivor of a merge checked
// again, with no look at the other books. A file a survivor takes back from the trash
// sends it to the look over every book.
CoreResult<bool> merge_books_sharing_files(SyncLog& log, Library& library, std::int64_t now,
                                           const std::vector<std::string>& books) {
  std::set<std::string> unchecked(books.begin(), books.end());
  bool merged = false;
  std::optional<std::string> again;  // a survivor, checked before the look goes on
  auto next = unchecked.begin();
  for (;;) {
    std::string book;
    if (again) {
      book = std::move(*again);
      again.reset();
    } else if (next != unchecked.end()) {
      book = *next;
    } else {
      break;
    }
    std::optional<std::string> owner = TRY(holder_of_listed_file(log, library.conn, book));
    if (!owner) {
      if (next != unchecked.end() && *next == book) ++next;
      continue;
    }
    std::vector<std::pair<std::string, std::string>> before = TRY(files_of(library.conn, book, *owner));
    auto [survivor, loser] = merge_books(log, kKindBook, book, *owner, now);
    TRY(apply_remote_book(log, library, loser));
    merged = true;
    std::vector<std::pair<std::string, std::string>> after = TRY(files_of(library.conn, survivor, loser));
    std::unordered_set<std::string_view> held_before;
    for (const auto& [name, uuid] : before) held_before.insert(name);
    for (const auto& [name, uuid] : after) {
      if (held_before.contains(name)) continue;
      TRY(merge_shared_files(log, library, now));
      return true;
    }
    // The survivor's entry grew; the look then goes on from the book just merged.
    unchecked.insert(survivor);
    if (survivor != book) again = survivor;
    next = unchecked.lower_bound(book);
  }
  return merged;
}

}  // namespace

CoreResult<bool> removed_files_attachable(const SyncLog& log, Library& library) {
  return !TRY(removed_files_to_attach(log, library)).empty();
}

CoreResult<bool> reconcile_book_files(SyncLog& log, Library& library, std::int64_t now) {
  TRY(attach_removed_files(log, library));
  return merge_shared_files(log, library, now);
}

CoreResult<bool> reconcile_edited_book_files(SyncLog& log, Library& library, std::int64_t now,
                                             const std::vector<std::string>& edited_books) {
  // Before the edits no two live books shared a file; with no file row written since
  // but the attached ones, only an edited book's entry can name another's file.
  if (TRY(attach_removed_files(log, library))) return merge_shared_files(log, library, now);
  return merge_books_sharing_files(log, library, now, edited_books);
}

}  // namespace kesta::sync
