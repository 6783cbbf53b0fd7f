// The row exchange: the first half of every sync pass. Sends the changed fields of
// books, collections and series marks to Kesta's server (POST /v1/sync), receives what
// other devices changed, and hands both to the change log, cycle after cycle until the
// server has nothing more and nothing is left to send. It keeps the server-clock offset
// current, binds the library to the account on its first sync (after a safety copy of
// the database), and publishes "working" while it sends.
//
// Runs on the pass's blocking-pool thread; the Library is locked only for database
// steps, never while a request travels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/app_state.h"
#include "app/sync/sync_status.h"
#include "core/base/result.h"
#include "core/json/json.h"
#include "core/sync/sync_exchange.h"
#include "core/sync/sync_meta_values.h"

namespace kesta::app {

inline constexpr std::string_view kLibraryDeletedSentence = "The library in your Kesta Account was deleted.";
inline constexpr std::string_view kOtherAccountSentence = "This library is synced with another Kesta Account.";

// A body of /v1/sync that reads as an answer; every key required, none twice.
struct SyncAnswer {
  std::string account;
  std::string library;
  std::int64_t time = 0;
  std::vector<sync::Item> items;
  std::int64_t cursor = 0;
  bool more = false;
};

// One line of compact JSON with its keys in byte order: account, items, library, since.
std::string sync_request_body(const sync::SyncMeta& meta, const std::vector<sync::Item>& items, std::int64_t since);
// Reads an answer; a text that is not one is the JSON reader's (or our) description.
Result<SyncAnswer, std::string> read_sync_answer(const Json& value);

// "done" with the time of completion, "off", "unavailable", "keyring_locked" (the
// session kept in a locked keyring, looked at without a prompt), the status already
// published (the settings changed while a request travelled), or an error sentence.
// At most `max_cycles` requests; an exchange that needs more fails, so a server that
// always has more can never hold the pass for ever.
inline constexpr int kMaxRowCycles = 1000;
Result<SyncStatus, std::string> sync_rows(const AppHandle& app, const LibraryHandle& library,
                                          int max_cycles = kMaxRowCycles);

// Runs one database step of the sync driver under the Library lock; a store error
// becomes its display text.
template <class F>
auto library_step(const LibraryHandle& library, F&& step)
    -> Result<typename decltype(step(std::declval<Library&>()))::value_type, std::string> {
  auto locked = library->lock();
  if (!locked.ok()) return fail(std::move(locked).error());
  auto result = step(**locked);
  if (!result.ok()) return fail(result.error().display());
  if constexpr (std::is_void_v<typename decltype(step(std::declval<Library&>()))::value_type>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace kesta::app
