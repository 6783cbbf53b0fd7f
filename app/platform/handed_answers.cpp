/*
 * Keeps byte strings in a queue in order of arrival, each under its own random token, until one
 * take removes it or it is dropped. Both hold and take drop old entries under the mutex before
 * they return, so an entry past its wait stays in memory until the next such call.
 */
#include "app/platform/handed_answers.h"

#include <array>
#include <cstdint>

#include "core/crypto/random.h"
#include "core/crypto/sha256.h"

namespace kesta::platform {

HandedAnswers::HandedAnswers(std::size_t max_bytes, Clock::duration max_wait)
    : max_bytes_(max_bytes), max_wait_(max_wait) {}

// The caller must hold mutex_. With a limit of 100, entries of 60 and 50 bytes total 110, so the
// 60 goes and 50 remain.
void HandedAnswers::drop_old(Clock::time_point now) {
  // The newest answer is never dropped for room: one larger than all of it still goes.
  auto over = [&] { return now - held_.front().since > max_wait_ || (bytes_ > max_bytes_ && held_.size() > 1); };
  while (!held_.empty() && over()) {
    bytes_ -= held_.front().bytes.size();
    held_.pop_front();
  }
}

std::string HandedAnswers::hold(std::string bytes, Clock::time_point now) {
  std::array<std::uint8_t, 16> random{};
  fill_random(random);
  std::string token = hex_lower(random);
  std::lock_guard lock(mutex_);
  bytes_ += bytes.size();
  held_.push_back(Held{token, std::move(bytes), now});
  drop_old(now);
  return token;
}

std::optional<std::string> HandedAnswers::take(std::string_view token, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_old(now);
  for (auto at = held_.begin(); at != held_.end(); ++at) {
    if (at->token != token) continue;
    // The size is subtracted from the local string, as the entry's own was moved out.
    std::string bytes = std::move(at->bytes);
    bytes_ -= bytes.size();
    held_.erase(at);
    return bytes;
  }
  return std::nullopt;
}

std::size_t HandedAnswers::held_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace kesta::platform
