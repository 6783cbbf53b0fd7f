#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/concurrency/guarded.h"
#include "core/concurrency/job_pool.h"
#include "core/concurrency/notifier.h"
#include "core/concurrency/turnstile.h"
#include "tests/support/eventually.h"

namespace kesta {
namespace {

using namespace std::chrono_literals;

TEST(Guarded, AFailedJobHoldingTheLockPoisonsIt) {
  JobPool pool;
  Guarded<std::vector<int>> library;
  {
    auto lock = library.lock();
    ASSERT_TRUE(lock.ok());
    (*lock)->push_back(1);
  }
  // A job that fails without holding the lock leaves it sound.
  auto outside = pool.spawn([&]() -> int { throw std::runtime_error("outside"); });
  EXPECT_FALSE(outside.wait().ok());
  EXPECT_FALSE(library.is_poisoned());
  // A job that catches its own exception inside the lock leaves it sound too.
  auto handled = pool.spawn([&] {
    auto lock = library.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  });
  EXPECT_TRUE(handled.wait().ok());
  EXPECT_FALSE(library.is_poisoned());

  auto failing = pool.spawn([&] {
    auto lock = library.lock();
    lock.value()->push_back(2);
    throw std::runtime_error("half done");
  });
  auto failure = failing.wait();
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error(), "task " + std::to_string(failing.task_id()) + " panicked with message \"half done\"");
  EXPECT_TRUE(library.is_poisoned());

  // Every later lock answers the same sentence, and the mutex is free again each time.
  for (int i = 0; i < 2; ++i) {
    auto later = pool.run([&]() -> Result<int, std::string> {
      auto lock = library.lock();
      if (!lock.ok()) return fail(lock.error());
      return 0;
    });
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(later.error().size(), 41u);
  }
}

TEST(JobPool, FailureTexts) {
  JobPool pool;
  auto with_message = pool.spawn([]() -> int { throw std::runtime_error("say \"no\"\nnow"); });
  EXPECT_EQ(with_message.wait().error(),
            "task " + std::to_string(with_message.task_id()) + " panicked with message \"say \\\"no\\\"\\nnow\"");
  auto without_message = pool.spawn([] { throw 42; });
  EXPECT_EQ(without_message.wait().error(), "task " + std::to_string(without_message.task_id()) + " panicked");
  EXPECT_NE(with_message.task_id(), without_message.task_id());

  // A job's own error sentence and its value travel unchanged.
  auto refused =
      pool.run([]() -> Result<int, std::string> { return fail(std::string("Rating must be between 1 and 5")); });
  EXPECT_EQ(refused.error(), "Rating must be between 1 and 5");
  EXPECT_EQ(pool.run([] { return 7; }).value(), 7);
}

// Runs `count` jobs that can only finish together: each needs a thread of its own.
void occupy_threads(JobPool& pool, int count) {
  std::latch all_started(count);
  std::vector<JobHandle<void>> handles;
  for (int i = 0; i < count; ++i) handles.push_back(pool.spawn([&] { all_started.arrive_and_wait(); }));
  for (auto& handle : handles) EXPECT_TRUE(handle.wait().ok());
}

TEST(JobPool, GrowsForBlockingJobsAndRetiresIdleThreads) {
  JobPool pool(JobPool::kMaxThreads, 50ms);
  occupy_threads(pool, 16);
  EXPECT_GE(pool.thread_count(), 1u);

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  // The pool starts threads again after all of them retired.
  EXPECT_EQ(pool.run([] { return 1; }).value(), 1);
}

// Jobs that run until the test lets each go, each on a thread of its own; each tells
// the thread it ran on once it is let go.
class HeldJobs {
 public:
  explicit HeldJobs(JobPool& pool) : pool_(pool) {}
  ~HeldJobs() {
    for (std::size_t i = 0; i < gates_.size(); ++i) release(i);
  }

  // Spawns one held job and waits until it runs; answers its index.
  std::size_t hold() {
    auto gate = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    jobs_.push_back(pool_.spawn([opened = gate->get_future().share(), started] {
      started->set_value();
      opened.wait();
      return std::this_thread::get_id();
    }));
    gates_.push_back(std::move(gate));
    running.wait();
    return jobs_.size() - 1;
  }

  // Lets job i end and waits until its thread is idle again: `idle` threads then wait.
  std::thread::id release(std::size_t i, std::optional<std::size_t> idle = std::nullopt) {
    if (!gates_[i]) return {};
    gates_[i]->set_value();
    gates_[i].reset();
    std::thread::id ran_on = jobs_[i].wait().value();
    if (idle) {
      EXPECT_EQ(test::eventually([&] { return pool_.idle_thread_count(); }, [&](std::size_t n) { return n == *idle; }),
                *idle);
    }
    return ran_on;
  }

 private:
  JobPool& pool_;
  std::vector<std::shared_ptr<std::promise<void>>> gates_;
  std::vector<JobHandle<std::thread::id>> jobs_;
};

// The page waits for each answer before its next command, so the threads of a pool
// take turns: each new job should go to the thread that just became idle, whose caches
// are warm, rather than to the one asleep longest. The test decides when each thread
// becomes idle, so the order is its own and no sleep stands in for it.
TEST(JobPool, ANewJobGoesToTheThreadIdleLeastLong) {
  // No thread retires while the test runs, however slowly.
  JobPool pool(JobPool::kMaxThreads, std::chrono::hours(1));
  constexpr std::size_t kThreads = 4;
  std::vector<std::thread::id> idle_in_turn;  // the first to become idle first
  {
    HeldJobs held(pool);
    for (std::size_t i = 0; i < kThreads; ++i) held.hold();
    ASSERT_EQ(pool.thread_count(), kThreads);
    for (std::size_t i : {2u, 0u, 3u, 1u}) idle_in_turn.push_back(held.release(i, idle_in_turn.size() + 1));
  }
  ASSERT_EQ(std::set<std::thread::id>(idle_in_turn.begin(), idle_in_turn.end()).size(), kThreads);

  // A command after its answer: each job finds the thread of the one before idle last.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(pool.run([] { return std::this_thread::get_id(); }).value(), idle_in_turn.back()) << "job " << i;
    EXPECT_EQ(test::eventually([&] { return pool.idle_thread_count(); }, [&](std::size_t n) { return n == kThreads; }),
              kThreads);
  }

  // Jobs that stay busy take the idle threads from the one idle least long to the one
  // idle longest.
  HeldJobs busy(pool);
  std::vector<std::thread::id> taken;
  for (std::size_t i = 0; i < kThreads; ++i) busy.hold();
  for (std::size_t i = 0; i < kThreads; ++i) taken.push_back(busy.release(i));
  EXPECT_EQ(taken, std::vector<std::thread::id>(idle_in_turn.rbegin(), idle_in_turn.rend()));
  EXPECT_EQ(pool.thread_count(), kThreads) << "no thread is started while one is idle";
}

// A job handed to a thread at the moment its keep-alive ends still runs: the thread
// either takes it or was never counted idle.
TEST(JobPool, JobsArrivingAsThreadsRetireAllRun) {
  JobPool pool(JobPool::kMaxThreads, 1ms);
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(700 + (i % 7) * 100));
    auto handle = pool.spawn([i] { return i; });
    ASSERT_TRUE(handle.wait_for(15s)) << "job " << i << " was never run";
    EXPECT_EQ(handle.wait().value(), i);
  }
}

TEST(JobPool, QueuesBeyondItsLimit) {
  JobPool pool(2);
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::vector<JobHandle<void>> handles;
  for (int i = 0; i < 12; ++i) {
    handles.push_back(pool.spawn([&] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
    }));
  }
  for (auto& handle : handles) EXPECT_TRUE(handle.wait().ok());
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(JobPool, QueuedJobsAreCancelledWhenThePoolEnds) {
  auto pool = std::make_unique<JobPool>(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  auto running = pool->spawn([gate, &started] {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  auto queued = pool->spawn([] { return 5; });
  std::thread ending([&] { pool.reset(); });
  auto cancelled = queued.wait();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "task " + std::to_string(queued.task_id()) + " was cancelled");
  release.set_value();
  ending.join();
  EXPECT_TRUE(running.wait().ok());
}

// What a library keeps per thread is let go as the thread ends (a pthread key's
// destructor, as OpenSSL's error state is). A pool that has ended has let it all go,
// also for threads that retired on their own before.
TEST(JobPool, ItsEndWaitsForEveryThreadToEndWhole) {
  static std::atomic<int> let_go = 0;
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key,
                               [](void*) {
                                 std::this_thread::sleep_for(100ms);
                                 ++let_go;
                               }),
            0);
  let_go = 0;
  auto keep = [key] { pthread_setspecific(key, &key); };
  {
    JobPool pool(4, 1ms);
    ASSERT_TRUE(pool.spawn(keep).wait().ok());
    ASSERT_EQ(test::eventually([&] { return pool.thread_count(); }, [](std::size_t n) { return n == 0; }), 0u);
    std::vector<JobHandle<void>> handles;
    for (int i = 0; i < 3; ++i)
      handles.push_back(pool.spawn([keep] {
        keep();
        std::this_thread::sleep_for(20ms);
      }));
    for (auto& handle : handles) ASSERT_TRUE(handle.wait().ok());
  }
  EXPECT_EQ(let_go.load(), 4);
  pthread_key_delete(key);
}

TEST(JobPool, DetachedJobsRun) {
  std::promise<int> done;
  JobPool::shared().spawn_detached([&] { done.set_value(3); });
  EXPECT_EQ(done.get_future().get(), 3);
}

// Threads started in the reverse of their tickets' order still pass in the tickets'
// order; a ticket dropped without waiting, or passed before its turn, holds nobody up.
TEST(Turnstile, PassesInTheOrderTicketsWereTaken) {
  Turnstile turnstile;
  std::vector<Turnstile::Ticket> tickets;
  for (int i = 0; i < 6; ++i) tickets.push_back(turnstile.take());
  tickets[3].pass();  // ahead of its turn
  std::optional<Turnstile::Ticket> dropped(std::move(tickets[4]));
  std::mutex mutex;
  std::vector<std::uint64_t> passed;
  std::vector<std::thread> threads;
  for (int i : {5, 2, 1, 0}) {
    threads.emplace_back([&, i] {
      tickets[i].wait_turn();
      {
        std::lock_guard<std::mutex> hold(mutex);
        passed.push_back(tickets[i].number());
      }
      tickets[i].pass();
    });
    std::this_thread::sleep_for(5ms);
  }
  for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();  // tickets 2, 1 and 0
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(passed, (std::vector<std::uint64_t>{0, 1, 2}));  // 5 waits for the dropped ticket
  }
  dropped.reset();
  threads[0].join();
  EXPECT_EQ(passed, (std::vector<std::uint64_t>{0, 1, 2, 5}));
  // Within two of its turn: a ticket waits only for all but the one just before it.
  Turnstile::Ticket before = turnstile.take();
  Turnstile::Ticket after = turnstile.take();
  Turnstile::Ticket third = turnstile.take();
  after.wait_within(2);  // at once: only `before` is ahead
  std::promise<void> close;
  std::thread waiter([&] {
    third.wait_within(2);
    close.set_value();
  });
  EXPECT_EQ(close.get_future().wait_for(20ms), std::future_status::timeout);
  before.pass();
  waiter.join();
  after.pass();
  third.pass();
  // Every ticket has passed: a new one's turn is at once.
  Turnstile::Ticket later = turnstile.take();
  later.wait_turn();
  EXPECT_EQ(later.number(), 9u);
}

TEST(Notifier, StoresOneWakeUpWhenNobodyWaits) {
  Notifier notifier;
  EXPECT_FALSE(notifier.wait_for(0ms));
  notifier.notify();
  notifier.notify();
  notifier.notify();
  EXPECT_TRUE(notifier.wait_for(0ms));
  EXPECT_FALSE(notifier.wait_for(20ms));
}

TEST(Notifier, WakesAWaitingThread) {
  Notifier notifier;
  std::promise<bool> result;
  std::thread waiter([&] { result.set_value(notifier.wait_for(60s)); });
  notifier.notify();
  EXPECT_TRUE(result.get_future().get());
  waiter.join();
  // The wake-up was taken by the waiter (or stored and then taken): nothing is left.
  EXPECT_FALSE(notifier.wait_for(0ms));

  std::thread plain_waiter([&] { notifier.wait(); });
  notifier.notify();
  plain_waiter.join();
}

}  // namespace
}  // namespace kesta
