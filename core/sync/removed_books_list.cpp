/*
 * Builds the list in two passes over one loaded log: first the local snapshots, then the log's
 * deleted book entries that have no snapshot row. Both passes drop books merged into another and
 * books whose file content is in the library again, but they judge availability differently: a
 * snapshot may count on a file on disk, a log entry only on an upload mark. The results are then
 * sorted together, so both must give removed_at in seconds.
 */
#include "core/sync/removed_books_list.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/store/metadata.h"
#include "core/sync/removed_snapshot_reader.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

namespace {

constexpr std::string_view kFileFieldPrefix = "f:";
constexpr std::string_view kUploadedPrefix = "u:";

bool uploaded(const LogEntry* entry, std::string_view sha256) {
  if (!entry) return false;
  const Stamped* mark = find_field(entry->fields, std::string(kUploadedPrefix) + std::string(sha256));
  return mark && json_equal(mark->value, Json(true));
}

// Whether a file of that content is in the library again.
CoreResult<bool> file_is_back(Library& library, std::string_view sha256) {
  db::Statement query = TRY(library.conn.prepare_cached("SELECT 1 FROM files WHERE sha256 = ?1"));
  TRY(query.bind(1, sha256));
  return TRY(query.step());
}

// A missing value or one that is not an array gives an empty list, and a single item that is not
// text empties it too, so no partial author list is shown.
std::vector<std::string> text_list(const Json* value) {
  std::vector<std::string> texts;
  if (!value || !value->is_array()) return texts;
  for (const Json& item : *value) {
    if (!item.is_string()) return {};
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// now - stamp, saturated: stamps come from other devices and may be anything.
std::int64_t age_of(std::int64_t now, std::int64_t stamp) {
  std::int64_t age;
  // With now at 1000 and the lowest possible stamp the true difference does not fit; the result is
  // the maximum, which falls outside the restore window instead of wrapping round to a negative,
  // recent-looking age.
  if (__builtin_sub_overflow(now, stamp, &age))
    return stamp < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return age;
}

}  // namespace

CoreResult<std::vector<RemovedBook>> list_removed_books(Library& library, std::int64_t now) {
  SyncLog log = TRY(load_sync_log(library));

  std::vector<std::pair<std::string, std::int64_t>> rows;
  {
    db::Statement query = TRY(library.conn.prepare("SELECT uuid, removed_at FROM removed_books"));
    while (TRY(query.step())) rows.emplace_back(TRY(query.get<std::string>(0)), TRY(query.get<std::int64_t>(1)));
  }

  std::vector<RemovedBook> listed;
  for (const auto& [uuid, removed_at] : rows) {
    std::optional<RemovedSnapshot> snapshot = TRY(read_removed_book(library.conn, uuid));
    if (!snapshot) continue;  // the row went away meanwhile

    const LogEntry* entry = find_entry(log, kKindBook, uuid);
    // A snapshot that lists no files counts as available, since there is nothing to fetch;
    // otherwise one file on disk or marked uploaded is enough.
    bool available = snapshot->files.empty() ||
                     std::any_of(snapshot->files.begin(), snapshot->files.end(), [&](const snapshot::File& file) {
                       return stored_file_exists(library.conn, file.path) || uploaded(entry, file.sha256);
                     });
    if (!available) continue;
    if (merge_target(log, kKindBook, uuid) != uuid) continue;

    bool back = false;
    // One matching file is enough to hide the book, whichever book holds that content now.
    for (const snapshot::File& file : snapshot->files) {
      if (TRY(file_is_back(library, file.sha256))) {
        back = true;
        break;
      }
    }
    if (back) continue;

    Metadata metadata = TRY(parse_metadata(snapshot->row.metadata));
    listed.push_back(RemovedBook{uuid, std::move(metadata.title), std::move(metadata.authors), removed_at});
  }

  std::unordered_set<std::string_view> snapshot_uuids;
  // Every row goes in, also those skipped above, so a book turned down by its snapshot does not
  // return through its log entry. The views point into rows, which must stay unchanged while the
  // set is used.
  for (const auto& row : rows) snapshot_uuids.insert(row.first);

  for (const auto& logged : log.entries) {
    // A plain reference: older compilers refuse a lambda that captures a structured binding.
    const LogEntry& entry = logged.second;
    const auto& [kind, key] = logged.first;
    if (kind != kKindBook) continue;
    const Stamped* deleted = find_field(entry.fields, "deleted");
    if (!deleted || !json_equal(deleted->value, Json(true))) continue;
    if (merge_target(log, kKindBook, key) != key) continue;
    // An age of exactly 30 days still passes, and so does a stamp ahead of now, whose age is
    // negative. Snapshots have no such limit.
    if (age_of(now, deleted->stamp) > kRestoreWindowMs) continue;
    if (snapshot_uuids.contains(key)) continue;

    std::vector<std::string_view> hashes;
    for (const auto& [name, field] : entry.fields)
      if (name.starts_with(kFileFieldPrefix)) hashes.push_back(std::string_view(name).substr(kFileFieldPrefix.size()));
    // none_of is true for an empty list, so an entry naming no files is skipped here, unlike a
    // snapshot without files.
    if (std::none_of(hashes.begin(), hashes.end(), [&](std::string_view sha) { return uploaded(&entry, sha); }))
      continue;

    const Stamped* title = find_field(entry.fields, "title");
    if (!title || !title->value.is_string()) continue;

    bool back = false;
    for (std::string_view sha : hashes) {
      if (TRY(file_is_back(library, sha))) {
        back = true;
        break;
      }
    }
    if (back) continue;

    const Stamped* authors = find_field(entry.fields, "authors");
    // Stamps are in milliseconds and removed_at in seconds: 5999 becomes 5.
    listed.push_back(RemovedBook{key, title->value.get<std::string>(), text_list(authors ? &authors->value : nullptr),
                                 deleted->stamp / 1000});
  }

  std::stable_sort(listed.begin(), listed.end(), [](const RemovedBook& a, const RemovedBook& b) {
    if (a.removed_at != b.removed_at) return a.removed_at > b.removed_at;
    return a.title < b.title;
  });
  return listed;
}

}  // namespace kesta::sync
