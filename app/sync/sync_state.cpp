/*
 * Keeps the corrected clock and the shown status inside Sync, each behind its own mutex, and tells
 * the page about changes. Status values are copied out or replaced under the lock, and the event
 * is emitted from a copy afterwards.
 */
#include "app/sync/sync_state.h"

#include <chrono>

namespace kesta::app {

namespace {

std::int64_t device_now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

std::int64_t server_now(const Sync& sync) {
  std::int64_t device = device_now_ms();
  std::lock_guard lock(sync.clock_mutex);
  return device + sync.clock_offset_ms;
}

void adjust_clock(Sync& sync, std::int64_t server_time_ms) {
  // Must come before the lock: server_now takes clock_mutex itself, and a std::mutex cannot be
  // locked twice by one thread.
  std::int64_t now = server_now(sync);
  std::lock_guard lock(sync.clock_mutex);
  // With device clock 1000, offset 200 and server time 1500, now is 1200 and the offset grows by
  // 300 to 500.
  sync.clock_offset_ms += server_time_ms - now;
}

SyncStatus sync_status_snapshot(const Sync& sync) {
  std::lock_guard lock(sync.status_mutex);
  return sync.status;
}

void set_sync_status(const AppHandle& app, const SyncStatus& status, bool changed) {
  std::shared_ptr<Sync> sync = app.sync();
  {
    std::lock_guard lock(sync->status_mutex);
    // A true changed emits even an equal status.
    if (sync->status == status && !changed) return;
    sync->status = status;
  }
  app.emit("sync", Json{{"status", sync_status_view(status)}, {"changed", changed}});
}

void publish_changed_books(const AppHandle& app, const sync::ChangedBooks& books) {
  std::shared_ptr<Sync> sync = app.sync();
  SyncStatus status = sync_status_snapshot(*sync);
  Json payload{{"status", sync_status_view(status)}, {"changed", true}};
  if (!books.every && books.uuids.size() <= kNamedBooksLimit) {
    payload["books"] = Json(books.uuids);
    payload["collections"] = books.collections;
    payload["series_marks"] = books.series_marks;
  }
  app.emit("sync", payload);
}

}  // namespace kesta::app
