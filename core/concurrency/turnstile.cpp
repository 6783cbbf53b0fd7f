/*
 * Tickets share one counted state, which a ticket keeps alive even after the Turnstile is gone;
 * passing moves `next` forward under the mutex and wakes the waiters, which compare it with their
 * own numbers.
 */
#include "core/concurrency/turnstile.h"

#include <utility>

namespace kesta {

Turnstile::Ticket Turnstile::take() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return Ticket(state_, state_->given++);
}

Turnstile::Ticket& Turnstile::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The ticket being replaced passes first, or those behind it would wait forever.
    pass();
    state_ = std::move(other.state_);
    number_ = other.number_;
  }
  return *this;
}

void Turnstile::Ticket::wait_turn() const { wait_within(1); }

void Turnstile::Ticket::wait_within(std::uint64_t ahead) const {
  if (!state_) return;
  std::unique_lock<std::mutex> hold(state_->mutex);
  state_->turned.wait(hold, [&] { return state_->next + ahead > number_; });
}

void Turnstile::Ticket::pass() const {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (number_ < state_->next) return;
    // With `next` at 0, passing 1 only stores it; passing 0 then moves `next` to 2.
    state_->passed_out.insert(number_);
    while (state_->passed_out.erase(state_->next) > 0) ++state_->next;
  }
  state_->turned.notify_all();
}

}  // namespace kesta
