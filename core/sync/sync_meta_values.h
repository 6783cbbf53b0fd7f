// The named settings rows of sync in sync_meta ("account", "library", "cursor", "off",
// "keep"): reading and writing one value. Called with the Library lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/store/library.h"

namespace kesta::sync {

CoreResult<std::optional<std::string>> read_sync_meta_value(Library& library, std::string_view name);
CoreResult<void> write_sync_meta_value(Library& library, std::string_view name, std::string_view value);
// Whether this device keeps a copy of every book file of the account: only the exact
// text "yes" counts.
CoreResult<bool> read_keep(Library& library);
// Forgets the change log and every sync setting (account, library, cursor, off, keep) in
// one transaction of its own; a failure leaves both tables as they were.
CoreResult<void> forget_sync_history(Library& library);

}  // namespace kesta::sync
