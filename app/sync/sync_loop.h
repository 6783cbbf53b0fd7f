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
#include "core/concurrency/job_pool.h"

namespace kesta::app {

// One pass, run on the blocking pool.
using SyncPass = std::function<void(const AppHandle& app, const LibraryHandle& library)>;

struct SyncLoopTiming {
  std::chrono::milliseconds wait{std::chrono::seconds(300)};  // longest wait for a notification
  std::chrono::milliseconds pause{std::chrono::seconds(3)};   // between a wake-up and the pass
};

// The pass as far as this program goes today: without a stored account session, the row
// exchange has nothing to do and the pass publishes "unavailable". The exchanges with
// the server take their place when accounts and sync arrive.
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
