// Making the library agree with a book's change-log entry after fields from other
// devices were merged into it: following a merge of the book into another one, moving
// a book removed elsewhere into the removed books, or writing the book's row from its
// fields (a new row for a book another device added, an update for a known one) and
// pointing its cover at the pulled cover. File rows are never written here: a pulled
// book's files stay in the account until they are fetched.
// Library lock held, inside the caller's transaction; nothing is stamped with a new
// time (the only change to the log is a merged book's fields carried to its survivor).
#pragma once

#include <string_view>

#include "core/base/core_error.h"
#include "core/store/library.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

// Without an entry, or with an entry without a text "title" (and no merge or removal),
// nothing changes. A rebuilt metadata text that would not read as Metadata leaves the
// book as it was, without an error.
// Whether a book the library lacks can be made from the entry: it has a text "title"
// and its members read as Metadata. A pulled book that cannot be made stays only in the
// log, and its absence here must not read as a removal.
bool can_make_book(const LogEntry& entry);

CoreResult<void> apply_remote_book(SyncLog& log, Library& library, std::string_view uuid);

}  // namespace kesta::sync
