/*
 * Runs the pass on the pool over and over from its own thread, sleeping between passes until Sync
 * notifies or the wait runs out; stopping wakes either sleep and joins the thread.
 */
#include "app/sync/sync_loop.h"

#include <cstdio>

#include "app/sync/sync_state.h"

namespace kesta::app {

SyncLoop::SyncLoop(AppHandle app, LibraryHandle library, SyncPass pass, SyncLoopTiming timing, JobPool& pool)
    : app_(std::move(app)), library_(std::move(library)), pass_(std::move(pass)), timing_(timing), pool_(&pool) {}

std::shared_ptr<SyncLoop> SyncLoop::start(AppHandle app, LibraryHandle library, SyncPass pass, SyncLoopTiming timing,
                                          JobPool& pool) {
  std::shared_ptr<SyncLoop> loop(new SyncLoop(std::move(app), std::move(library), std::move(pass), timing, pool));
  // The raw pointer holds no ownership, so releasing the last shared_ptr still destroys the loop,
  // and the destructor joins the thread first.
  loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
  return loop;
}

SyncLoop::~SyncLoop() { stop(); }

void SyncLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  stop_requested_.notify_all();
  // The condition variable ends only the pause; the long wait in run needs the notifier.
  if (std::shared_ptr<Sync> sync = app_.try_sync()) sync->notify.notify();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SyncLoop::run() {
  auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  while (!stopping()) {
    // Waiting here keeps two passes of this loop from overlapping.
    Result<void, std::string> outcome = pool_->spawn([this] { pass_(app_, library_); }).wait();
    if (!outcome) {
      std::fprintf(stderr, "sync stopped: %s\n", outcome.error().c_str());
      std::fflush(stderr);
    }
    if (stopping()) break;
    app_.sync()->notify.wait_for(timing_.wait);
    // Edits made during the pause travel with the pass that follows it; a wake-up given
    // now is kept for the next wait.
    std::unique_lock lock(mutex_);
    stop_requested_.wait_for(lock, timing_.pause, [this] { return stopping_; });
  }
}

}  // namespace kesta::app
