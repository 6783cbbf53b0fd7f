#include "app/picture/picture_turns.h"

namespace kesta::picture {

namespace {

// How often a waiting asker looks whether it is still wanted: a dropped request then leaves
// the queue within this time, and hundreds of waiters wake only a few times a second.
constexpr std::chrono::milliseconds kLookAgain{200};

}  // namespace

std::optional<PictureTurns::Turn> PictureTurns::take(const StillWanted& still_wanted) {
  std::unique_lock lock(mutex_);
  std::condition_variable mine;
  const std::uint64_t ticket = next_++;
  waiting_.emplace(ticket, &mine);
  auto my_turn = [&] { return held_ < at_once_ && waiting_.rbegin()->first == ticket; };
  while (!my_turn()) {
    if (!still_wanted) {
      mine.wait(lock, my_turn);
      break;
    }
    if (mine.wait_for(lock, kLookAgain, my_turn)) break;
    lock.unlock();
    const bool wanted = still_wanted();
    lock.lock();
    if (!wanted) {
      waiting_.erase(ticket);
      wake_newest();  // it may have been in the way of the one below it
      return std::nullopt;
    }
  }
  waiting_.erase(ticket);
  ++held_;
  wake_newest();
  return std::optional<Turn>(std::in_place, this);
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
