// A loop over indexes whose bodies mostly wait on the system, such as looking at the
// attributes of many files (one system call each): a long loop is shared among a few
// short-lived threads, a short one runs on the calling thread. Each body touches only
// its own index's data and does not throw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace kesta {

inline constexpr std::size_t kParallelThreads = 4;
inline constexpr std::size_t kParallelAlone = 2'000;  // shorter loops stay on the calling thread

template <class F>
void parallel_for(std::size_t count, F&& body) {
  auto run = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) body(i);
  };
  if (count < kParallelAlone) {
    run(0, count);
    return;
  }
  std::vector<std::thread> threads;
  std::size_t share = (count + kParallelThreads - 1) / kParallelThreads;
  for (std::size_t from = 0; from < count; from += share)
    threads.emplace_back(run, from, std::min(from + share, count));
  for (std::thread& thread : threads) thread.join();
}

}  // namespace kesta
