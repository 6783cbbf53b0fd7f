#include "core/sync/held_log.h"

namespace kesta::sync {

CoreResult<ScanMark> current_mark(Library& library) {
  std::optional<std::int64_t> version = TRY(library.conn.query_value<std::int64_t>("PRAGMA data_version"));
  return ScanMark{library.conn.serial(), library.conn.total_changes(), version.value_or(-1)};
}

CoreResult<SyncLog*> HeldLog::get(Library& library) {
  ScanMark now = TRY(current_mark(library));
  if (log_ && now == mark_) return &*log_;
  drop();
  // Marked before the read: a commit in between only makes the next step read again.
  SyncLog log = TRY(load_sync_log(library));
  mark_ = now;
  log_ = std::move(log);
  return &*log_;
}

CoreResult<bool> HeldLog::agrees(Library& library) {
  if (!log_ || !agreed_) return false;
  return TRY(current_mark(library)) == mark_;
}

CoreResult<void> HeldLog::settle(Library& library, bool agreed) {
  if (!log_) return {};
  answers_ = HeldAnswers{};
  mark_ = TRY(current_mark(library));
  agreed_ = agreed_ || agreed;
  return {};
}

void HeldLog::drop() {
  log_.reset();
  mark_ = ScanMark{};
  agreed_ = false;
  links_checked = false;
  answers_ = HeldAnswers{};
}

}  // namespace kesta::sync
