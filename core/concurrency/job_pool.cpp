#include "core/concurrency/job_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "core/text/debug_quote.h"

namespace kesta {

JobPool::JobPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

// An idle thread waits on a slot of its own, so that a new job wakes exactly the
// thread it is handed to. Shared: the submitting thread still touches the slot after
// the thread has taken the job and may have gone on to retire.
struct JobPool::Waiter {
  std::mutex mutex;
  std::condition_variable handed;
  std::optional<Job> job;
  bool stop = false;
};

JobPool::~JobPool() {
  std::deque<Job> cancelled;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    stopping_ = true;
    cancelled.swap(queue_);
    for (const std::shared_ptr<Waiter>& waiter : idle_) {
      std::lock_guard<std::mutex> slot(waiter->mutex);
      waiter->stop = true;
      waiter->handed.notify_one();
    }
  }
  for (Job& job : cancelled) job.failed("task " + std::to_string(job.id) + " was cancelled");
  // What the cancelled jobs hold goes before the running ones are waited for: one of
  // those may be waiting for it (a turn in an order of calls).
  cancelled.clear();
  std::thread last;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    all_ended_.wait(hold, [&] { return threads_ == 0; });
    last = std::move(last_ended_);
  }
  // Joined, not only counted: a thread's end runs what its libraries keep per thread
  // (OpenSSL's error state, for one), and the pool's owner may go on to end the process.
  // Every thread that ended before the last was joined by the one that ended after it.
  if (last.joinable()) last.join();
}

JobPool& JobPool::shared() {
  static JobPool* pool = new JobPool(kMaxThreads);
  return *pool;
}

std::uint64_t JobPool::next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::size_t JobPool::thread_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return threads_;
}

std::size_t JobPool::idle_thread_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return idle_.size();
}

void JobPool::submit(Job job) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (stopping_) {
    hold.unlock();
    job.failed("task " + std::to_string(job.id) + " was cancelled");
    return;
  }
  if (!idle_.empty()) {
    std::shared_ptr<Waiter> waiter = std::move(idle_.back());
    idle_.pop_back();
    hold.unlock();
    {
      std::lock_guard<std::mutex> slot(waiter->mutex);
      waiter->job.emplace(std::move(job));
    }
    // Woken once the slot is released, so that it does not wake only to wait for it.
    waiter->handed.notify_one();
    return;
  }
  queue_.push_back(std::move(job));
  // No thread is idle: start another one unless the pool is at its limit, in which case
  // the first thread to end its job takes this one.
  if (threads_ < max_threads_) {
    ++threads_;
    std::thread thread(&JobPool::worker, this);
    running_.emplace(thread.get_id(), std::move(thread));
  }
}

void JobPool::run_job(Job& job) {
  std::string failure;
  try {
    job.run();
    return;
  } catch (const std::exception& error) {
    failure = "task " + std::to_string(job.id) + " panicked with message " + debug_quoted(error.what());
  } catch (...) {
    failure = "task " + std::to_string(job.id) + " panicked";
  }
  job.failed(std::move(failure));
}

void JobPool::worker() {
  auto waiter = std::make_shared<Waiter>();
  // The job handed to this thread's slot; none when the wait ended first.
  auto take_handed = [&waiter](std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock<std::mutex> slot(waiter->mutex);
    auto arrived = [&] { return waiter->job.has_value() || waiter->stop; };
    if (limit) {
      waiter->handed.wait_for(slot, *limit, arrived);
    } else {
      waiter->handed.wait(slot, arrived);
    }
    return std::exchange(waiter->job, std::nullopt);
  };
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    std::optional<Job> job;
    if (!queue_.empty()) {
      job.emplace(std::move(queue_.front()));
      queue_.pop_front();
      hold.unlock();
    } else {
      if (stopping_) break;
      idle_.push_back(waiter);
      hold.unlock();
      job = take_handed(keep_alive_);
      if (!job) {
        hold.lock();
        auto listed = std::find(idle_.begin(), idle_.end(), waiter);
        // Idle for the keep-alive time, or the pool is ending: this thread retires.
        if (listed != idle_.end()) {
          idle_.erase(listed);
          break;
        }
        // A submitter took this thread off the list as the wait ended: its job is on
        // the way.
        hold.unlock();
        job = take_handed(std::nullopt);
      }
    }
    run_job(*job);
    job.reset();  // release what the job captured before taking the lock again
    hold.lock();
  }
  // This thread's handle waits to be joined by the next thread to end or by the pool's
  // end; the thread that ended before it is joined here, on a pool thread, so that no
  // submitter (the window's thread among them) ever waits for a thread to end.
  auto self = running_.find(std::this_thread::get_id());
  std::thread before = std::exchange(last_ended_, std::move(self->second));
  running_.erase(self);
  if (before.joinable()) {
    hold.unlock();
    before.join();
    hold.lock();
  }
  --threads_;
  // Notified under the lock: the pool may be destroyed as soon as it is released.
  if (threads_ == 0) all_ended_.notify_all();
}

void JobPool::spawn_detached(std::function<void()> work) {
  const std::uint64_t id = next_task_id();
  submit(Job{id, std::move(work), [](std::string text) {
               if (text.find(" was cancelled") == std::string::npos) std::fprintf(stderr, "%s\n", text.c_str());
             }});
}

}  // namespace kesta
