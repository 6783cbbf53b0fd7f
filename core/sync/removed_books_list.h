// The one list of removed books that can still be brought back: books removed on this
// device (their snapshots in removed_books) and books removed on another device that
// the change log knows and whose file the account holds (for 30 days). Both the
// removed_books command and restore_books check against it. Reads only; called with
// the Library lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/library.h"

namespace kesta::sync {

// How long a book removed on another device can be brought back, in milliseconds.
inline constexpr std::int64_t kRestoreWindowMs = 2'592'000'000;

struct RemovedBook {
  std::string uuid;
  std::string title;
  std::vector<std::string> authors;
  std::int64_t removed_at = 0;  // seconds since 1970

  bool operator==(const RemovedBook&) const = default;
};

// `now` is the corrected clock in milliseconds; it serves only the 30-day window.
// Newest first, equal times by title in byte order, stable (snapshots before log
// entries). One snapshot or metadata text that does not read fails the whole list.
CoreResult<std::vector<RemovedBook>> list_removed_books(Library& library, std::int64_t now);

}  // namespace kesta::sync
