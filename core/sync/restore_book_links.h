// Giving a book that comes back (restored, or pulled again from the account) the
// files, cover and collection links its removed-books snapshot kept, then dropping
// the snapshot. Runs inside the caller's transaction, with the Library lock held.
#pragma once

#include <string_view>

#include "core/base/core_error.h"
#include "core/store/library.h"

namespace kesta::sync {

// Without a snapshot for the uuid nothing changes. Files whose stored path no longer
// names a regular file are not attached; a book that has a cover keeps it; a
// collection that no longer exists adds nothing.
CoreResult<void> restore_book_links(Library& library, std::string_view uuid);

}  // namespace kesta::sync
