#include "core/sync/held_log.h"

namespace kesta::sync {

CoreResult<ScanMark> current_mark(Library& library) {
  std::optional<std::int64_t> version = TRY(library.conn.query_value_cached<std::int64_t>("PRAGMA data_version"));
  return ScanMark{library.conn.serial(), library.conn.total_changes(), version.value_or(-1)};
}

CoreResult<std::optional<LocalEdits>> HeldLog::edits_since_mark(Library& library, const ScanMark& now) {
  const bool recorded = log_ && recording_ != 0 && recording_ == now.connection && now.connection == mark_.connection &&
                        now.data_version == mark_.data_version;
  if (!recorded) return std::optional<LocalEdits>();
  LocalEdits edits = TRY(recorded_edits(library.conn));
  if (edits.log) return std::optional<LocalEdits>();
  return std::optional<LocalEdits>(std::move(edits));
}

CoreResult<SyncLog*> HeldLog::get(Library& library) {
  ScanMark now = TRY(current_mark(library));
  if (log_ && now == mark_) return &*log_;
  if (std::optional<LocalEdits> edits = TRY(edits_since_mark(library, now))) {
    // The held copy is still the log; the answers read from the library are old only
    // where the library was reshaped.
    mark_ = now;
    if (edits->reshaped) answers_ = HeldAnswers{};
    answers_.nothing_pending = false;
    return &*log_;
  }
  drop();
  // Marked before the read: a commit in between only makes the next step read again.
  SyncLog log = TRY(load_sync_log(library));
  mark_ = now;
  log_ = std::move(log);
  return &*log_;
}

CoreResult<bool> HeldLog::agrees(Library& library) {
  if (!log_ || !agreed_) return false;
  if (TRY(current_mark(library)) != mark_) return false;
  return recording_ == 0 || TRY(recorded_edits(library.conn)).empty();
}

CoreResult<std::optional<LocalEdits>> HeldLog::own_edits(Library& library) {
  if (!log_ || !agreed_) return std::optional<LocalEdits>();
  ScanMark now = TRY(current_mark(library));
  if (now == mark_ && recording_ == 0) return std::optional<LocalEdits>(LocalEdits{});
  return edits_since_mark(library, now);
}

CoreResult<void> HeldLog::forget_seen_edits(Library& library, bool agreed) {
  db::Connection& conn = library.conn;
  if (recording_ != conn.serial()) {
    TRY(start_recording_edits(conn));
    recording_ = conn.serial();
    return forget_edits(conn);
  }
  // A step that made the library agree saw every edit; any other forgets only its own
  // save of the held copy, and the edits wait for the next scan.
  if (agreed || !agreed_) return forget_edits(conn);
  return forget_log_writes(conn);
}

CoreResult<void> HeldLog::settle(Library& library, bool agreed, bool answers_stand) {
  if (!log_) return {};
  // The step's own writes count too: a file attached to a pulled book reshapes.
  if (answers_stand) answers_stand = recording_ == library.conn.serial() && !TRY(recorded_edits(library.conn)).reshaped;
  if (records_) TRY(forget_seen_edits(library, agreed));
  if (answers_stand)
    answers_.nothing_pending = false;
  else
    answers_ = HeldAnswers{};
  mark_ = TRY(current_mark(library));
  agreed_ = agreed_ || agreed;
  return {};
}

void HeldLog::drop() {
  log_.reset();
  mark_ = ScanMark{};
  recording_ = 0;
  agreed_ = false;
  links_checked = false;
  answers_ = HeldAnswers{};
}

}  // namespace kesta::sync
