/*
 * Thins out a job's progress steps with a token bucket and passes the rest to the page through
 * AppHandle. Under the mutex, operator() either spends a token or keeps the step in `held_`;
 * finish() later sends what is still held. Both send after unlocking, so a slow event sink does
 * not keep the mutex taken.
 */
#include "app/progress/emit_progress.h"

#include <algorithm>
#include <utility>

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

ProgressEvents::ProgressEvents(AppHandle app, std::string_view event, Clock clock)
    : app_(std::move(app)),
      event_(event),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// A step still held here was reported before the job failed; it is dropped, not sent.
ProgressEvents::~ProgressEvents() = default;

void ProgressEvents::finish() {
  std::optional<Progress> held;
  {
    std::lock_guard lock(mutex_);
    held = std::exchange(held_, std::nullopt);
  }
  if (held) send(*held);
}

void ProgressEvents::operator()(std::uint64_t done, std::uint64_t total) {
  const Progress progress{done, total};
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (last_) {
      const double seconds = std::chrono::duration<double>(now - *last_).count();
      // Tokens grow with the time since the last step, sent or not: after an empty bucket, 0.25 s
      // earns 0.25 × 4 = 1 token, and 10 s earns 40, capped at 8.
      tokens_ = std::min<double>(kProgressBurst, tokens_ + std::max(0.0, seconds) * kProgressPerSecond);
    }
    last_ = now;
    const bool completes = done >= total;
    if (!completes && tokens_ < 1) {
      held_ = progress;
      return;
    }
    // A completing step may go out with under one token; the floor of 0 keeps it from leaving a
    // debt.
    tokens_ = std::max(0.0, tokens_ - 1);
    // The step being sent is newer than the held one, which finish() would otherwise send after
    // it.
    held_.reset();
  }
  send(progress);
}

void ProgressEvents::send(Progress progress) { emit_progress(app_, event_, progress.done, progress.total); }

}  // namespace kesta::app
