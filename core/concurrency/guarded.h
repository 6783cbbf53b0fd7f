// Guarded<T>: a value behind a mutex that is poisoned when a job fails with an
// exception while holding it, so that later jobs do not work on a value left half
// changed. Every later lock() answers "poisoned lock: another task failed inside" (and
// releases the mutex at once); the poison stays for the life of the value. A holder
// that catches the exception itself and can put the value back in order keeps it
// usable; one that catches it but cannot calls poison().
// Any thread; a Lock belongs to the thread that took it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/base/result.h"

namespace kesta {

inline constexpr std::string_view kPoisonedLockMessage = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          hold_(std::move(other.hold_)),
          exceptions_at_start_(other.exceptions_at_start_) {}
    Lock& operator=(Lock&&) = delete;
    // An exception passing through the holder's scope poisons the value.
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_start_) owner_->poisoned_ = true;
    }

    // Marks the value as left half changed, as an escaping exception would.
    void poison() const { owner_->poisoned_ = true; }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> hold)
        : owner_(owner), hold_(std::move(hold)), exceptions_at_start_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> hold_;
    int exceptions_at_start_;
  };

  // Waits for the mutex; a poisoned value answers kPoisonedLockMessage.
  Result<Lock, std::string> lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (poisoned_) return fail(std::string(kPoisonedLockMessage));
    return Lock(this, std::move(hold));
  }

  bool is_poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_ = false;
  T value_;
};

}  // namespace kesta
