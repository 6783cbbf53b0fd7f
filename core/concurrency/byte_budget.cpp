/*
 * Keeps a count of granted bytes and a first-come queue in a State that the budget and its grants
 * share, so a grant may outlive its ByteBudget. A request is either charged and started or queued;
 * releasing a grant subtracts its bytes and starts queued requests that now fit. Bytes are charged
 * under the lock, before start runs, so no other request can take them in between.
 */
#include "core/concurrency/byte_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kesta {

struct ByteBudget::State {
  explicit State(std::uint64_t bytes) : capacity(bytes) {}

  const std::uint64_t capacity;
  mutable std::mutex mutex;
  std::uint64_t held = 0;
  // Requests not yet started, in the order they came.
  std::deque<std::pair<std::uint64_t, std::function<void(Grant)>>> queue;
};

ByteBudget::Grant::Grant(Grant&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

ByteBudget::Grant& ByteBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    // Gives back the current share first; overwriting it would leave its bytes counted as held.
    release();
    state_ = std::move(other.state_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void ByteBudget::Grant::release() {
  std::shared_ptr<State> state = std::move(state_);
  const std::uint64_t bytes = std::exchange(bytes_, 0);
  if (!state || bytes == 0) return;
  // The requests that now fit, started once the lock is released.
  std::vector<std::pair<std::uint64_t, std::function<void(Grant)>>> ready;
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->held -= bytes;
    // Only the front is tried: with capacity 10 and 6 held, a front request of 5 also holds back a
    // 3 behind it.
    while (!state->queue.empty() && state->held + state->queue.front().first <= state->capacity) {
      state->held += state->queue.front().first;
      ready.push_back(std::move(state->queue.front()));
      state->queue.pop_front();
    }
  }
  for (auto& [granted, start] : ready) start(Grant(state, granted));
}

ByteBudget::ByteBudget(std::uint64_t capacity) : state_(std::make_shared<State>(capacity)) {}

void ByteBudget::request(std::uint64_t bytes, std::function<void(Grant)> start) {
  // Uncapped, an oversized request would never fit and would block the queue.
  bytes = std::min(bytes, state_->capacity);
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (bytes > 0 && (!state_->queue.empty() || state_->held + bytes > state_->capacity)) {
      state_->queue.emplace_back(bytes, std::move(start));
      return;
    }
    state_->held += bytes;
  }
  start(Grant(state_, bytes));
}

std::uint64_t ByteBudget::capacity() const { return state_->capacity; }

// Includes bytes charged for requests whose start has yet to run.
std::uint64_t ByteBudget::held() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->held;
}

std::size_t ByteBudget::waiting() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->queue.size();
}

}  // namespace kesta
