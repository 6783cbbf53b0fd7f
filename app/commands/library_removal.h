// Removing books and bringing them back. Removing moves each book into removed_books
// (its snapshot) in one transaction; restoring accepts only uuids of the restorable
// list, then, in one transaction, puts snapshots back as books (with their files that
// are still on the disk, their cover and their collection links) and revives books
// removed on another device from the change log. Run with the Library lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/json/json.h"
#include "core/store/library.h"
#include "core/sync/removed_books_list.h"

namespace kesta::app {

// The first id without a book fails the call and nothing stays removed.
CoreResult<void> remove_books(Library& library, const std::vector<std::int64_t>& ids);

// `now`: the corrected clock in milliseconds, read once before the job.
CoreResult<void> restore_books(Library& library, const std::vector<std::string>& uuids, std::int64_t now);

Json removed_books_json(const std::vector<sync::RemovedBook>& books);

}  // namespace kesta::app
