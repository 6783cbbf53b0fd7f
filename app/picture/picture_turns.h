// The turns of the drawing children, given newest asker first. The shelf asks for a cover
// when its card is drawn; a fast scroll through a long shelf asks for hundreds whose cards
// are gone again before their turn, and taken in the order asked, the covers of the cards
// now in view would wait behind all of them. The newest asker is the card most likely still
// in view, so it goes first. A turn is held by an owner object, given back however its
// holder's scope ends. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>

namespace kesta::picture {

class PictureTurns {
 public:
  explicit PictureTurns(int at_once) : at_once_(at_once) {}
  PictureTurns(const PictureTurns&) = delete;
  PictureTurns& operator=(const PictureTurns&) = delete;

  class Turn {
   public:
    explicit Turn(PictureTurns* turns) : turns_(turns) {}
    Turn(Turn&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_ != nullptr) turns_->leave();
    }

   private:
    PictureTurns* turns_;
  };

  // A turn once this asker is the newest waiting and one is free.
  Turn take();
  int held() const;
  int waiting() const;

 private:
  void leave();
  // Wakes the newest waiter when a turn is free for it; with the lock held.
  void wake_newest();

  const int at_once_;
  mutable std::mutex mutex_;
  int held_ = 0;
  std::uint64_t next_ = 0;
  // The waiters by the order they asked (the last is the newest), each woken alone.
  std::map<std::uint64_t, std::condition_variable*> waiting_;
};

}  // namespace kesta::picture
