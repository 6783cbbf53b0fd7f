/*
 * Stores sync's settings as text rows in sync_meta, clears or rewinds the sync state, and takes a
 * copy of the database. Flags and the cursor get their meaning only on reading, where an absent
 * row becomes false or 0. Changes that span the change log and the settings run in one
 * transaction; the copy must run outside any, since SQLite refuses VACUUM within a transaction.
 */
#include "core/sync/sync_meta_values.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/crypto/random.h"
#include "core/db/transaction.h"
#include "core/files/replace_file.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

CoreResult<std::optional<std::string>> read_sync_meta_value(Library& library, std::string_view name) {
  return library.conn.query_value<std::string>("SELECT value FROM sync_meta WHERE name = ?1", name);
}

CoreResult<void> write_sync_meta_value(Library& library, std::string_view name, std::string_view value) {
  TRY(library.conn.execute("INSERT OR REPLACE INTO sync_meta (name, value) VALUES (?1, ?2)", name, value));
  return {};
}

CoreResult<bool> read_keep(Library& library) {
  std::optional<std::string> keep = TRY(read_sync_meta_value(library, "keep"));
  return keep && *keep == "yes";
}

CoreResult<void> forget_sync_history(Library& library) {
  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    TRY(library.conn.execute("DELETE FROM sync_items"));
    TRY(library.conn.execute("DELETE FROM sync_meta"));
    return {};
  });
}

std::int64_t parse_cursor(std::string_view text) {
  // from_chars reads a minus but no plus, so a leading plus is cut off here: "+42" gives 42. The
  // next line then refuses "+-5", which would otherwise pass as -5.
  std::string_view number = text.starts_with('+') ? text.substr(1) : text;
  if (text.starts_with('+') && number.starts_with('-')) return 0;
  std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The digits have been checked by now, so what fails here is a number outside 64 bits, such as
  // 9223372036854775808.
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

CoreResult<SyncMeta> read_sync_meta(Library& library) {
  SyncMeta meta;
  meta.account = TRY(read_sync_meta_value(library, "account"));
  meta.library = TRY(read_sync_meta_value(library, "library"));
  std::optional<std::string> off = TRY(read_sync_meta_value(library, "off"));
  meta.off = off && *off == "yes";
  std::optional<std::string> cursor = TRY(read_sync_meta_value(library, "cursor"));
  meta.cursor = cursor ? parse_cursor(*cursor) : 0;
  return meta;
}

CoreResult<void> save_cursor(Library& library, std::int64_t cursor) {
  TRY(library.conn.execute("INSERT OR REPLACE INTO sync_meta (name, value) VALUES ('cursor', ?1)",
                           std::to_string(cursor)));
  return {};
}

CoreResult<void> snapshot_before_first_sync(Library& library) {
  if (!library.folder) return {};
  namespace fs = std::filesystem;
  fs::path target = *library.folder / kSafetyCopyName;
  std::error_code error;
  // symlink_status does not follow a link, so a symbolic link under the copy's name counts as
  // something other than a file and ends the call without a copy.
  fs::file_status status = fs::symlink_status(target, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) return {};
  // VACUUM INTO needs a target that is missing or empty, hence a fresh name each time; staying in
  // the same folder lets the later rename replace the old copy in one step.
  fs::path temporary = *library.folder / (std::string(kSafetyCopyName) + "-" + new_uuid_v4());
  // The copy is what is left if the first sync goes wrong, a crash among the ways: its
  // bytes are on the disk before it takes its name, and its name before the sync starts.
  auto vacuumed = library.conn.execute("VACUUM INTO ?1", temporary.string());
  CoreResult<void> copied = vacuumed.ok() ? flush_file(temporary) : fail(std::move(vacuumed).error());
  if (!copied.ok()) {
    fs::remove(temporary, error);
    return copied;
  }
  fs::rename(temporary, target, error);
  if (error) {
    // A second error code keeps the rename's own error for the message below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(CoreError::io(error.message()));
  }
  return flush_folder(*library.folder);
}

CoreResult<void> prepare_for_new_library(Library& library) {
  return db::in_transaction(library.conn, [&]() -> CoreResult<void> {
    SyncLog log = TRY(load_sync_log(library));
    for (auto& [key, entry] : log.entries) {
      // The marks go before dirty is rebuilt, so dirty ends up naming exactly the fields that
      // remain: "a" and "u:a" leave only "a".
      std::erase_if(entry.fields, [](const auto& field) { return field.first.starts_with("u:"); });
      entry.dirty.clear();
      for (const auto& [name, field] : entry.fields) entry.dirty.insert(name);
      entry.touched = true;
    }
    TRY(save_sync_log(log, library));
    TRY(library.conn.execute("DELETE FROM sync_meta WHERE name IN ('cursor', 'library')"));
    return {};
  });
}

}  // namespace kesta::sync
