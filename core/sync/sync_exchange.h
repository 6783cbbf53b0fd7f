// The change-log steps around one request of the row exchange: recording local edits,
// gathering what to send, and applying what the server answered. Each owns one
// transaction (inside another it becomes a savepoint), so an answer is applied whole
// or not at all and the cursor moves only with everything it brought.
// Library lock held by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/library.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

// One changed thing as it travels: kind ("book", "collection", "series"), key (uuid, or
// the lower-cased series name) and fields with their stamps.
struct Item {
  std::string kind;
  std::string key;
  LogFields fields;

  bool operator==(const Item&) const = default;
};

// One request carries at most this many items, and at most this many bytes of field
// text (the first item is taken whatever its size).
inline constexpr std::size_t kBatchItems = 200;
inline constexpr std::size_t kBatchBytes = 500'000;

// How the library stood right after a scan: the connection's count of written rows and
// SQLite's data version (which moves with the commits of other connections). While both
// stay, nothing was edited, and a later step of the same exchange need not scan again.
// A cover file replaced in place without a database write is seen by the next pass's scan.
struct ScanMark {
  std::int64_t changes = -1;
  std::int64_t data_version = -1;

  bool operator==(const ScanMark&) const = default;
};

// Records every local edit of books, collections and series marks, stamped `now`; sets
// `mark` when given.
CoreResult<void> scan_local_changes(Library& library, std::int64_t now, ScanMark* mark = nullptr);

// The next batch of items with dirty fields, in (kind, key) order, each reduced to its
// dirty fields.
CoreResult<std::vector<Item>> pending_items(Library& library);

// Records local edits, clears the dirty mark of every sent field whose stamp is still
// the sent one, merges the received items, makes the library agree with what changed,
// and stores the cursor. True when anything the page shows may have changed.
// With `mark`, the local scan is skipped while the library still stands as marked, and
// the mark is moved past the answer's own writes.
CoreResult<bool> apply_answer(Library& library, const std::vector<Item>& sent, const std::vector<Item>& received,
                              std::int64_t cursor, std::int64_t now, ScanMark* mark = nullptr);

// Books pulled from other devices that cannot be made here yet (no title, or fields that
// do not read as a book's). They stay in the log, waiting for what they lack, and are
// never read as removed. Only reads.
CoreResult<std::uint64_t> count_waiting_books(Library& library);

// The compact text of fields as one object: {"name":[value,stamp],...}.
std::string item_fields_text(const LogFields& fields);

}  // namespace kesta::sync
