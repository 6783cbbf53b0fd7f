// The sync loop: one endless task that runs a sync pass on the blocking pool, then waits
// for Sync's notifier or 300 seconds, whichever comes first, pauses 3 seconds and runs
// the next pass. Notifications given while a pass runs are stored as one, so any number
// of them give exactly one further pass. A pass that ends abnormally is reported on
// standard error ("sync stopped: {}") and the loop goes on.
//
// The loop runs on a thread of its own; the pass on a pool thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/shell/app_handle.h"
#include "app/shell/app_state.h"
#include "app/sync/sync_status.h"
#include "core/concurrency/job_pool.h"

namespace kesta::app {

// One pass, run on the blocking pool.
using SyncPass = std::function<void(const AppHandle& app, const LibraryHandle& library)>;

struct SyncLoopTiming {
  std::chrono::milliseconds wait{std::chrono::seconds(300)};  // longest wait for a notification
  std::chrono::milliseconds pause{std::chrono::seconds(3)};   // between a wake-up and the pass
};

// Bounds of one pass: row-exchange requests per exchange, and file steps (each one
// transfer or one batch of marks) before the pass ends and leaves the rest to the next.
struct PassLimits {
  int row_cycles = 1000;
  std::uint64_t file_steps = 100'000;
};

// One whole pass: the row exchange, then the file exchange step by step, each step
// followed by the row exchange again; a library the account no longer has is started
// again at most once per pass. Publishes and answers the final status.
SyncStatus run_sync_pass(const AppHandle& app, const LibraryHandle& library, const PassLimits& limits = {});

// The pass the loop runs.
void sync_pass(const AppHandle& app, const LibraryHandle& library);

class SyncLoop {
 public:
  // Starts the loop at once (its first pass needs no notification). Sync must be managed.
  static std::shared_ptr<SyncLoop> start(AppHandle app, LibraryHandle library, SyncPass pass = sync_pass,
                                         SyncLoopTiming timing = {}, JobPool& pool = JobPool::shared());
  ~SyncLoop();

  // Ends the loop after its current step and waits for it. The program never stops its
  // loop (it runs until the process ends); tests do.
  void stop();

 private:
  SyncLoop(AppHandle app, LibraryHandle library, SyncPass pass, SyncLoopTiming timing, JobPool& pool);
  void run();

  AppHandle app_;
  LibraryHandle library_;
  SyncPass pass_;
  SyncLoopTiming timing_;
  JobPool* pool_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kesta::app
