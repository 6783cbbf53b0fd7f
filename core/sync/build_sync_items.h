// The local scan: compares the library (the truth of this device) with the change log
// (what this device has told, or will tell, the account) and records every local
// difference as a stamped, dirty field: books, collections and series marks. On the
// way it gives collections without a uuid a new one, marks books and collections that
// left the library deleted, and revives a book the log calls deleted that is back.
// Works on a log its caller loaded and will save; Library lock held, inside the
// caller's transaction (a failure leaves the log to be dropped and the transaction to
// be rolled back).
#pragma once

#include <cstdint>

#include "core/base/core_error.h"
#include "core/store/library.h"
#include "core/sync/local_edits.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

// `now`: the corrected clock in milliseconds. An unchanged library records nothing.
CoreResult<void> build_sync_items(SyncLog& log, Library& library, std::int64_t now);
// The same scan over the edited things alone, for a log the library agreed with before
// these edits (HeldLog::own_edits): it records what the whole scan would. True when an
// edited book is new to the log, back from deleted, or its files changed, so that the
// repair of book files must look at the whole library (reconcile_files.h).
CoreResult<bool> build_sync_items(SyncLog& log, Library& library, std::int64_t now, const LocalEdits& edits);

// Whether a value a field does not have yet says something: not null, false, "",
// "none" nor the empty array.
bool worth_recording(const Json& value);

}  // namespace kesta::sync
