// Waiting for a state that another thread or a child process brings about, for tests:
// the state is polled until it holds or a bound passes, never sampled once after a guessed
// sleep. The bound only ends a wait, so it is generous (and scaled by KESTA_TEST_PATIENCE,
// default 3, as the end-to-end tests' are): a loaded machine may take many times longer.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kesta::test {

// How many times longer than on a quiet machine a wait may take.
inline double patience() {
  const char* set = std::getenv("KESTA_TEST_PATIENCE");
  double value = set != nullptr ? std::strtod(set, nullptr) : 0;
  return value > 0 ? value : 3;
}

// Calls probe() until done(its answer) holds or `bound` (times the patience) has passed;
// answers the last answer either way, so an expectation on it shows what was there.
template <typename Probe, typename Done>
auto eventually(Probe probe, Done done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(bound * patience());
  auto value = probe();
  while (!done(value) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    value = probe();
  }
  return value;
}

}  // namespace kesta::test
