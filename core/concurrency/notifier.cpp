/*
 * A flag under a mutex carries the wake-up, so a notify that comes before the wait is kept, and a
 * wait that succeeds clears it again.
 */
#include "core/concurrency/notifier.h"

namespace kesta {

void Notifier::notify() {
  std::lock_guard<std::mutex> hold(mutex_);
  pending_ = true;
  woken_.notify_one();
}

void Notifier::wait() {
  std::unique_lock<std::mutex> hold(mutex_);
  woken_.wait(hold, [&] { return pending_; });
  pending_ = false;
}

bool Notifier::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!woken_.wait_for(hold, timeout, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

}  // namespace kesta
