// Sync: the sync driver's managed state (the notifier that wakes the sync loop, the
// offset between the server's clock and ours, the status the page shows), the corrected
// clock, the change log held between sync steps, and publishing a status with the event "sync". One per process, made by the
// setup hook. Thread-safe: the two locks are held only to read or replace a value, never
// together and never while emitting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "app/shell/app_handle.h"
#include "app/sync/sync_status.h"
#include "core/concurrency/notifier.h"
#include "core/sync/held_log.h"
#include "core/sync/sync_exchange.h"

namespace kesta::app {

struct Sync {
  Notifier notify;  // wakes the sync loop; one wake-up is stored when nobody waits
  mutable std::mutex clock_mutex;
  std::int64_t clock_offset_ms = 0;  // add to the device clock to get the server's
  mutable std::mutex status_mutex;
  SyncStatus status;  // first "unavailable"
  // The change log kept from one step of sync to the next, and from pass to pass. Used
  // only inside library steps: the Library lock guards it.
  sync::HeldLog held_log;
};

// The device clock in milliseconds since 1970 (0 before 1970) plus the offset.
std::int64_t server_now(const Sync& sync);

// After an answer of the server carrying its time: the offset becomes the server's time
// minus the device clock at this moment.
void adjust_clock(Sync& sync, std::int64_t server_time_ms);

SyncStatus sync_status_snapshot(const Sync& sync);

// Publishes a status: stores it and emits "sync" {status, changed} to the page, unless
// it equals the stored one and nothing changed. Never fails.
void set_sync_status(const AppHandle& app, const SyncStatus& status, bool changed);

// The most books a "sync" event names: past that, reading the whole list is no slower
// for the page than reading each named book.
inline constexpr std::size_t kNamedBooksLimit = 1000;

// Publishes the stored status again with `changed` true and, under `books`, the uuids of
// the books that changed, so the page reads only those, with `collections` and
// `series_marks` saying whether it reads those again too; books that cannot all be named,
// or more than kNamedBooksLimit, are left out and the page reads the whole list (and
// everything beside it). Never fails.
void publish_changed_books(const AppHandle& app, const sync::ChangedBooks& books);

}  // namespace kesta::app
