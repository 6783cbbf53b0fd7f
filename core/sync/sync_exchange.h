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
#include "core/sync/held_log.h"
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

// Records every local edit of books, collections and series marks, stamped `now`.
// With a held log, a library that still agrees with it (no write since sync's last step,
// no cover file changed on disk, no removed book's file to take back) is not scanned.
CoreResult<void> scan_local_changes(Library& library, std::int64_t now);
CoreResult<void> scan_local_changes(Library& library, std::int64_t now, HeldLog& held);

// The next batch of items with dirty fields, in (kind, key) order, each reduced to its
// dirty fields.
CoreResult<std::vector<Item>> pending_items(Library& library);
CoreResult<std::vector<Item>> pending_items(Library& library, HeldLog& held);

// Records local edits, clears the dirty mark of every sent field whose stamp is still
// the sent one, merges the received items, breaks any circle of merges they close (one
// line on standard error for each), makes the library agree with what changed, and
// stores the cursor. True when anything the page shows may have changed.
// With a held log, the local scan and the repair of book files are skipped while the
// library still agrees with it and the answer changed nothing.
CoreResult<bool> apply_answer(Library& library, const std::vector<Item>& sent, const std::vector<Item>& received,
                              std::int64_t cursor, std::int64_t now);
CoreResult<bool> apply_answer(Library& library, const std::vector<Item>& sent, const std::vector<Item>& received,
                              std::int64_t cursor, std::int64_t now, HeldLog& held);

// The books an applied answer made, changed or removed here, by uuid, each once: what a
// window showing the library has to read again. `every` when they cannot all be named
// (books holding the same file were merged into one), and the whole list is to be read.
// `collections` when the collections as listed (names, ids, members) differ after the
// answer, and `series_marks` when a series mark arrived: the window reads those again
// only then.
struct ChangedBooks {
  std::vector<std::string> uuids;
  bool every = false;
  bool collections = false;
  bool series_marks = false;

  bool operator==(const ChangedBooks&) const = default;
};
CoreResult<bool> apply_answer(Library& library, const std::vector<Item>& sent, const std::vector<Item>& received,
                              std::int64_t cursor, std::int64_t now, HeldLog& held, ChangedBooks& books);

// Books pulled from other devices that cannot be made here yet (no title, or fields that
// do not read as a book's). They stay in the log, waiting for what they lack, and are
// never read as removed. Only reads.
CoreResult<std::uint64_t> count_waiting_books(Library& library);
CoreResult<std::uint64_t> count_waiting_books(Library& library, HeldLog& held);

// The compact text of fields as one object: {"name":[value,stamp],...}.
std::string item_fields_text(const LogFields& fields);

}  // namespace kesta::sync
