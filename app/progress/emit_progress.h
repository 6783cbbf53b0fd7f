// Progress events: how the long jobs (writing and restoring a backup, importing a
// calibre library) tell the page how far they have got. One payload, {"done":…,
// "total":…}, under the event names below. Best effort: an event the window host cannot
// deliver is dropped and the job goes on as if it had been sent. Called on the job's own
// blocking-pool thread, synchronously, in the order of its work; thread-safe.
//
// A job reports every item it handles, but the page is told only a few times a second:
// each event crosses the window's thread and runs a script in the web process, so one
// per book of a 100,000-book library floods both (seconds of a silent window, hundreds
// of megabytes in the web process). ProgressEvents merges them at the source.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

// One job's progress, merged: a short job's steps all reach the page (a burst of
// kProgressBurst events is allowed at once), a long one's at kProgressPerSecond a
// second; the step that completes the job (done >= total) is always sent, and a step
// held back is sent by finish(), which the job calls once it has succeeded, so the page
// sees where a finished job ended. A reporter destroyed without finish() belongs to a
// job that failed: its held step is dropped, since a step sent after the failure would
// tell the page the job still runs. So a job sends at most kProgressBurst +
// kProgressPerSecond × its seconds + 1 events, however many items it has.
inline constexpr unsigned kProgressBurst = 8;
inline constexpr unsigned kProgressPerSecond = 4;

class ProgressEvents {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` is the steady clock's now(); tests give their own.
  ProgressEvents(AppHandle app, std::string_view event, Clock clock = {});
  ~ProgressEvents();
  ProgressEvents(const ProgressEvents&) = delete;
  ProgressEvents& operator=(const ProgressEvents&) = delete;

  void operator()(std::uint64_t done, std::uint64_t total);
  // The job succeeded: sends the step held back, if any. Steps reported after it are
  // merged as before.
  void finish();

 private:
  void send(Progress progress);

  const AppHandle app_;
  const std::string event_;
  const Clock clock_;
  std::mutex mutex_;
  double tokens_ = kProgressBurst;  // events that may be sent now
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::optional<Progress> held_;  // the latest step not sent
};

}  // namespace kesta::app
