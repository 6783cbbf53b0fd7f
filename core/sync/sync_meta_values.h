// The named settings rows of sync in sync_meta ("account", "library", "cursor", "off",
// "keep"): reading and writing one value, the settings as one record, and the safety
// copy of the database taken before a library first joins an account. Called with the
// Library lock held.
#pragma once

#include <cstdint>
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

// The settings the row exchange reads before and after every request. A library
// without an account has never synced: its next exchange is a first one.
struct SyncMeta {
  std::optional<std::string> account;
  std::optional<std::string> library;
  std::int64_t cursor = 0;  // 0 when absent or not a whole decimal number
  bool off = false;         // only the exact text "yes"

  bool operator==(const SyncMeta&) const = default;
};

CoreResult<SyncMeta> read_sync_meta(Library& library);
// An optional sign and decimal digits within 64 bits; anything else is 0.
std::int64_t parse_cursor(std::string_view text);
CoreResult<void> save_cursor(Library& library, std::int64_t cursor);

inline constexpr std::string_view kSafetyCopyName = "kesta-before-sync.db";

// Writes a compacted copy of the whole database as kesta-before-sync.db in the library
// folder (nothing without a folder). Every first sync takes a fresh copy, so joining a
// new account never leaves the copy from an earlier account in its place; it is written
// under a temporary name and renamed over the old one. Something other than a file under
// that name (a folder) is left alone and no copy is taken.
CoreResult<void> snapshot_before_first_sync(Library& library);

// Forgets what the account was told, for a library the account no longer has: every
// "u:" mark goes, every other field becomes dirty, and the cursor and library rows go.
// The account row stays. One transaction of its own.
CoreResult<void> prepare_for_new_library(Library& library);

}  // namespace kesta::sync
