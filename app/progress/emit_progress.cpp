#include "app/progress/emit_progress.h"

namespace kesta::app {

Json progress_json(const Progress& progress) {
  Json payload = Json::object();
  payload["done"] = progress.done;
  payload["total"] = progress.total;
  return payload;
}

void emit_progress(const AppHandle& app, std::string_view event, std::uint64_t done, std::uint64_t total) {
  try {
    app.emit(event, progress_json(Progress{done, total}));
  } catch (...) {
    // Progress is best effort: a lost event never fails the job that sends it.
  }
}

void emit_backup_progress(const AppHandle& app, std::uint64_t done, std::uint64_t total) {
  emit_progress(app, kBackupProgressEvent, done, total);
}

}  // namespace kesta::app
