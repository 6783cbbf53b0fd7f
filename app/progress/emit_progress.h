// Progress events: how the long jobs (writing and restoring a backup, importing a
// calibre library) tell the page how far they have got. One payload, {"done":…,
// "total":…}, under the event names below. Best effort: an event the window host cannot
// deliver is dropped and the job goes on as if it had been sent. Called on the job's own
// blocking-pool thread, synchronously, in the order of its work; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/shell/app_handle.h"
#include "core/json/json.h"

namespace kesta::app {

inline constexpr std::string_view kBackupProgressEvent = "backup-progress";
inline constexpr std::string_view kCalibreImportProgressEvent = "calibre-import-progress";

struct Progress {
  std::uint64_t done = 0;   // units handled so far
  std::uint64_t total = 0;  // units of the whole job
};

// {"done":done,"total":total}, keys in this order.
Json progress_json(const Progress& progress);

// Hands the event to the window host for the page. The host drops what it cannot
// deliver (no page, a window that is gone), so the caller never waits on the page and
// never sees a failure.
void emit_progress(const AppHandle& app, std::string_view event, std::uint64_t done, std::uint64_t total);

// "backup-progress", for the closing event of a backup or a restore.
void emit_backup_progress(const AppHandle& app, std::uint64_t done, std::uint64_t total);

}  // namespace kesta::app
