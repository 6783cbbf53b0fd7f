/*
 * Queues askers by rising ticket; each turn taken or given back wakes the highest one waiting if a
 * turn is free.
 */
#include "app/picture/picture_turns.h"

namespace kesta::picture {

PictureTurns::Turn PictureTurns::take() {
  std::unique_lock lock(mutex_);
  std::condition_variable mine;
  const std::uint64_t ticket = next_++;
  waiting_.emplace(ticket, &mine);
  mine.wait(lock, [&] { return held_ < at_once_ && waiting_.rbegin()->first == ticket; });
  // Must come before the return: the map points at `mine` on this stack.
  waiting_.erase(ticket);
  ++held_;
  // Two turns given back in a row may both have notified this waiter, so it passes the second on.
  wake_newest();
  return Turn(this);
}

int PictureTurns::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

int PictureTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(waiting_.size());
}

void PictureTurns::wake_newest() {
  if (held_ < at_once_ && !waiting_.empty()) waiting_.rbegin()->second->notify_one();
}

void PictureTurns::leave() {
  std::lock_guard lock(mutex_);
  --held_;
  wake_newest();
}

}  // namespace kesta::picture
