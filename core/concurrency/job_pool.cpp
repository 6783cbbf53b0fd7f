#include "core/concurrency/job_pool.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "core/text/debug_quote.h"

namespace kesta {

JobPool::JobPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

JobPool::~JobPool() {
  std::deque<Job> cancelled;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    stopping_ = true;
    cancelled.swap(queue_);
    work_ready_.notify_all();
  }
  for (Job& job : cancelled) job.failed("task " + std::to_string(job.id) + " was cancelled");
  std::unique_lock<std::mutex> hold(mutex_);
  all_ended_.wait(hold, [&] { return threads_ == 0; });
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

void JobPool::submit(Job job) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (stopping_) {
    hold.unlock();
    job.failed("task " + std::to_string(job.id) + " was cancelled");
    return;
  }
  queue_.push_back(std::move(job));
  // Every idle thread will take one queued job; start another thread for the rest.
  if (queue_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    std::thread(&JobPool::worker, this).detach();
  }
  work_ready_.notify_one();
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
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      run_job(job);
      job = Job{};  // release what the job captured before taking the lock again
      hold.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = work_ready_.wait_for(hold, keep_alive_, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;  // idle for the keep-alive time: this thread retires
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
