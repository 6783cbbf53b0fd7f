/*
 * Keeps the jobs as a stack under one mutex: run() pushes at the back and wakes a worker, which
 * loops in work(), popping from the back and running what it took outside the lock.
 */
#include "app/picture/newest_first.h"

#include "app/picture/picture_maker.h"

namespace kesta::picture {

NewestFirst::~NewestFirst() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    jobs_.clear();
  }
  ready_.notify_all();
  // Joined without the lock, which a waiting worker must take again to see ending_ and return.
  for (std::thread& each : threads_) each.join();
}

void NewestFirst::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Each job adds a thread until there are workers_, even when one is idle.
    if (static_cast<int>(threads_.size()) < workers_) threads_.emplace_back([this] { work(); });
  }
  ready_.notify_one();
}

int NewestFirst::queued() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(jobs_.size());
}

void NewestFirst::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
      if (ending_) return;
      job = std::move(jobs_.back());
      jobs_.pop_back();
    }
    job();
  }
}

NewestFirst& cover_requests() {
  static NewestFirst* requests = new NewestFirst(pictures_at_once() * 2);  // never destroyed: its workers never end
  return *requests;
}

}  // namespace kesta::picture
