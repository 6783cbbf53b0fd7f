// Long byte answers of the command bridge, held until the page fetches them from the
// page's own origin: a long answer crosses to the web view as a plain response body, far
// sooner than as a Base64 string in the reply. Each answer is named by a random token,
// handed out once and dropped when fetched, when it has waited too long, or when newer
// answers need the room. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kesta::platform {

class HandedAnswers {
 public:
  using Clock = std::chrono::steady_clock;

  // `max_bytes`: what all held answers may take together; the oldest go first beyond it.
  // `max_wait`: how long an answer waits for its fetch.
  explicit HandedAnswers(std::size_t max_bytes = std::size_t{1} << 30,
                         Clock::duration max_wait = std::chrono::minutes(2));

  // Holds the bytes and answers their token (32 lower-case hexadecimal digits).
  std::string hold(std::string bytes, Clock::time_point now = Clock::now());

  // The bytes of a token, once; none for a token not held (never held, fetched already,
  // dropped, or not a token at all).
  std::optional<std::string> take(std::string_view token, Clock::time_point now = Clock::now());

  std::size_t held_bytes() const;

 private:
  struct Held {
    std::string token;
    std::string bytes;
    Clock::time_point since;
  };
  void drop_old(Clock::time_point now);

  const std::size_t max_bytes_;
  const Clock::duration max_wait_;
  mutable std::mutex mutex_;
  std::deque<Held> held_;  // oldest first
  std::size_t bytes_ = 0;
};

}  // namespace kesta::platform
