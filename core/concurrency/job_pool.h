// JobPool: the blocking pool, where database, file, network and plug-in work runs so
// that it never holds up the window's thread. Threads are started as jobs arrive, up
// to a limit (512 for the shared pool); beyond it jobs queue. A thread with nothing to
// do for the keep-alive time ends.
//
// A new job goes straight to the thread that became idle last, woken alone and after
// the pool's lock is released: a command from the window costs one wake-up of a thread
// whose caches are still warm, not a crowd of sleepers racing for the lock.
//
// Each job gets a task number. A job that throws is caught at its top and answers
// "task {n} panicked with message {quoted what()}" ("task {n} panicked" for an
// exception that carries no message); a lock it held is left poisoned (Guarded). A job
// still queued when its pool is destroyed answers "task {n} was cancelled".
// Any thread may spawn; a JobHandle is waited on by one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace kesta {

namespace job_detail {
template <class T>
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<T, std::string>> result;

  void set(Result<T, std::string> value) {
    std::lock_guard<std::mutex> hold(mutex);
    result.emplace(std::move(value));
    done.notify_all();
  }
};

template <class T>
struct is_string_result : std::false_type {};
template <class U>
struct is_string_result<Result<U, std::string>> : std::true_type {};
}  // namespace job_detail

// The end of one spawned job: its value, or the text of its failure.
template <class T>
class JobHandle {
 public:
  JobHandle(std::uint64_t task_id, std::shared_ptr<job_detail::Outcome<T>> outcome)
      : task_id_(task_id), outcome_(std::move(outcome)) {}

  std::uint64_t task_id() const { return task_id_; }

  // Waits for the job's end; answers once (the value is moved out).
  Result<T, std::string> wait() {
    std::unique_lock<std::mutex> hold(outcome_->mutex);
    outcome_->done.wait(hold, [&] { return outcome_->result.has_value(); });
    return std::move(*outcome_->result);
  }

  // True when the job has ended within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(outcome_->mutex);
    return outcome_->done.wait_for(hold, timeout, [&] { return outcome_->result.has_value(); });
  }

 private:
  std::uint64_t task_id_;
  std::shared_ptr<job_detail::Outcome<T>> outcome_;
};

class JobPool {
 public:
  static constexpr std::size_t kMaxThreads = 512;

  explicit JobPool(std::size_t max_threads = kMaxThreads,
                   std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Cancels the jobs still queued and waits for the running ones.
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // The process's blocking pool (never destroyed: jobs still running at exit are not
  // waited for).
  static JobPool& shared();

  // Runs `work` on a pool thread.
  template <class F>
  auto spawn(F&& work) -> JobHandle<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    auto outcome = std::make_shared<job_detail::Outcome<T>>();
    const std::uint64_t id = next_task_id();
    auto run = [outcome, fn = std::forward<F>(work)]() mutable {
      if constexpr (std::is_void_v<T>) {
        fn();
        outcome->set(Result<void, std::string>());
      } else {
        outcome->set(Result<T, std::string>(fn()));
      }
    };
    auto failed = [outcome](std::string text) { outcome->set(fail(std::move(text))); };
    submit(Job{id, std::move(run), std::move(failed)});
    return JobHandle<T>(id, std::move(outcome));
  }

  // Runs `work` on a pool thread and hands its end to `then` on that same thread: the
  // value, or the failure text ("task {n} panicked …", "… was cancelled"). Work answering
  // Result<U, std::string> is flattened as by run(). Nobody waits, so a job that needs
  // a further step never holds a pool thread while that step queues behind it.
  template <class F, class Then>
  std::uint64_t spawn_then(F&& work, Then&& then) {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    using Outcome = std::conditional_t<job_detail::is_string_result<T>::value, T, Result<T, std::string>>;
    struct Once {
      explicit Once(std::decay_t<Then> answer) : then(std::move(answer)) {}
      std::decay_t<Then> then;
      std::atomic<bool> called{false};
      void operator()(Outcome outcome) {
        if (!called.exchange(true)) then(std::move(outcome));
      }
    };
    auto once = std::make_shared<Once>(std::forward<Then>(then));
    const std::uint64_t id = next_task_id();
    auto run = [once, fn = std::forward<F>(work)]() mutable {
      if constexpr (std::is_void_v<T>) {
        fn();
        (*once)(Outcome());
      } else {
        (*once)(Outcome(fn()));
      }
    };
    auto failed = [once](std::string text) { (*once)(Outcome(fail(std::move(text)))); };
    submit(Job{id, std::move(run), std::move(failed)});
    return id;
  }

  // Runs `work` and waits for it. Work answering Result<U, std::string> (an error
  // sentence) is flattened: its own error and the job's failure text arrive alike.
  template <class F>
  auto run(F&& work) {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    auto outcome = spawn(std::forward<F>(work)).wait();
    if constexpr (job_detail::is_string_result<T>::value) {
      if (!outcome.ok()) return T(fail(std::move(outcome).error()));
      return std::move(outcome).value();
    } else {
      return outcome;
    }
  }

  // Runs `work` with nobody waiting; a failure is written to standard error.
  void spawn_detached(std::function<void()> work);

  std::size_t thread_count() const;
  // Threads waiting for a job (each becomes idle a moment after its job's end is told).
  std::size_t idle_thread_count() const;

 private:
  struct Job {
    std::uint64_t id;
    std::function<void()> run;
    std::function<void(std::string)> failed;  // the failure or cancellation text
  };
  struct Waiter;  // one idle thread's slot for the job handed to it

  static std::uint64_t next_task_id();
  void submit(Job job);
  void worker();
  static void run_job(Job& job);

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable all_ended_;
  std::deque<Job> queue_;
  // Idle threads, the one that became idle last at the back.
  std::vector<std::shared_ptr<Waiter>> idle_;
  std::size_t threads_ = 0;
  // Every thread's handle: running ones by their id, and the one that ended last until
  // it is joined.
  std::unordered_map<std::thread::id, std::thread> running_;
  std::thread last_ended_;
  bool stopping_ = false;
};

}  // namespace kesta
