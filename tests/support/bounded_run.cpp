/*
 * Runs the work on the calling thread while a second thread wakes about every 20 ms and compares
 * the clock and the resident memory with the bounds. Both memory figures come from
 * /proc/self/status, so they cover the whole process. The two threads share only the done flag,
 * guarded by the mutex.
 */
#include "tests/support/bounded_run.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

namespace kesta::test {

namespace {

std::uint64_t status_kilobytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the name directly, so a longer name with the same start is passed
    // over. In "VmRSS:  1234 kB" stoull skips the blanks and stops at the unit, giving 1234 * 1024
    // = 1263616 bytes.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

void reset_peak() {
  // "5" resets the high-water mark of the resident set (VmHWM) to what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

std::uint64_t resident_bytes() { return status_kilobytes("VmRSS"); }
std::uint64_t peak_resident_bytes() { return status_kilobytes("VmHWM"); }

std::uint64_t run_bounded(const std::string& what, const std::function<void()>& work, RunBounds bounds) {
  // Resetting comes first, or an earlier, higher peak of the process would be counted as growth of
  // this work.
  reset_peak();
  const std::uint64_t before = resident_bytes();
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread watcher([&] {
    const auto deadline = std::chrono::steady_clock::now() + bounds.time;
    std::unique_lock hold(mutex);
    while (!done) {
      if (std::chrono::steady_clock::now() > deadline) {
        // _exit runs no destructors or exit handlers, which might wait for the stuck work.
        std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what.c_str(),
                     static_cast<long long>(bounds.time.count()));
        std::fflush(stderr);
        ::_exit(1);
      }
      if (resident_bytes() > before + bounds.memory_growth) {
        std::fprintf(stderr, "FAILED: %s grew the resident memory past %llu MB\n", what.c_str(),
                     static_cast<unsigned long long>(bounds.memory_growth >> 20));
        std::fflush(stderr);
        ::_exit(1);
      }
      changed.wait_for(hold, std::chrono::milliseconds(20));
    }
  });
  work();
  {
    std::lock_guard hold(mutex);
    done = true;
  }
  changed.notify_all();
  watcher.join();
  const std::uint64_t peak = peak_resident_bytes();
  // The subtraction is unsigned, so a peak at or below the start must answer 0 instead of
  // wrapping.
  return peak > before ? peak - before : 0;
}

}  // namespace kesta::test
