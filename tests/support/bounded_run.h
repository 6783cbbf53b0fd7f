// Runs a piece of work that may hang or eat memory without end (a file a user named
// that is a FIFO, /dev/zero) and keeps the test process in bounds while it runs: a
// watcher thread ends the whole process with a message when the work takes longer
// than its time or the process's resident memory grows by more than its bound, since
// a blocked or runaway thread cannot be stopped any other way. The peak growth of the
// resident memory is reported afterwards (the kernel's high-water mark, reset first).
// For tests; one bounded run at a time per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kesta::test {

struct RunBounds {
  std::chrono::seconds time{15};
  std::uint64_t memory_growth = std::uint64_t{512} << 20;
};

// The process's resident memory now, and its high-water mark since the last reset.
std::uint64_t resident_bytes();
std::uint64_t peak_resident_bytes();

// Runs `work` on the calling thread. Answers how far the peak resident memory rose
// above what was resident before the work started.
std::uint64_t run_bounded(const std::string& what, const std::function<void()>& work, RunBounds bounds = {});

}  // namespace kesta::test
