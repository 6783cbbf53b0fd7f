// Notifier: wakes one waiter, or, when nobody waits, stores the wake-up for the next
// wait. At most one wake-up is stored: any number of notify() calls while nobody waits
// end exactly one later wait. (The sync loop waits on one; every change to the library
// notifies it.) Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kesta {

class Notifier {
 public:
  void notify();
  // Waits for a wake-up (or takes the stored one).
  void wait();
  // Like wait, giving up after `timeout`; true when woken, false when the time ran out.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;
};

}  // namespace kesta
