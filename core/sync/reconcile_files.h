// Book files are known everywhere by their SHA-256, and two things break the link
// between a book and its file: a book pulled from another device arrives without files
// (they stay in the account until fetched), and two books with different uuids can hold
// the same file (imported on two devices). This repairs both: a pulled book takes over
// the still-present file of a book removed here, and two live books that share a file
// are merged into one, in the log and in the library.
// Library lock held, inside the caller's transaction; the caller saves the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/library.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

// `now` stamps the "into" of a merge. True when two books were merged (files attached
// from removed books alone do not count).
CoreResult<bool> reconcile_book_files(SyncLog& log, Library& library, std::int64_t now);
// The same repair after edits of these books alone, over a library the repair went over
// before them, no book new or revived and no file row written since (what
// build_sync_items answers for the edits, and apply_answer for the books an answer
// changed): only these books' entries, and the survivors of their merges, are looked
// at, in log order, with the same merges as the whole repair. It looks at the whole
// library when a file was attached or a merge took a file back from the trash.
CoreResult<bool> reconcile_edited_book_files(SyncLog& log, Library& library, std::int64_t now,
                                             const std::vector<std::string>& edited_books);

// Whether a book without files names a file of a book removed here that is still on
// disk, the one thing the repair takes from outside the database. While it is not so,
// a library and log the repair already went over, unchanged since, need no repair.
// Only reads.
CoreResult<bool> removed_files_attachable(const SyncLog& log, Library& library);

}  // namespace kesta::sync
