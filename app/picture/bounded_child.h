// The room that owns a child doing untrusted work: a cover's picture is decoded or drawn
// only in a child process the program can end, never in the program, since no reading of
// a picture's bytes tells a real one from a bomb (a progressive JPEG of 7999 by 7999
// pixels keeps 377 MB of coefficients, a PNG may hold gigabytes of text chunks, a drawing
// ten levels of <use>). The child runs in a process group of its own, bounded in address
// space, CPU time and the size of any file it writes by setrlimit (a file on a tmpfs or a
// memfd is RAM the address space does not count), its whole group killed when the wall
// clock runs out or it writes more than its output limit, and it dies with the program
// (PR_SET_PDEATHSIG, checked against getppid() after it is set, so a program already gone
// is not missed). How many run at once is the caller's to decide (picture_turns.h); the
// address space they hold together is shared out by MemoryBudget below, whose shares are
// owner objects, so a share is given back on every path. Failures come back as a kind,
// never as text to compare.
// Any thread; run_bounded_child blocks until the child ends, so never on the window's
// thread, and the thread that starts a child outlives it (the death signal follows the
// thread that forked).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace kesta::picture {

struct ChildBounds {
  std::chrono::milliseconds wall{10'000};
  int cpu_seconds = 5;
  std::size_t address_space = std::size_t{768} << 20;
  std::size_t output_limit = std::size_t{64} << 20;
  // The most any one file the child writes may hold (RLIMIT_FSIZE): regular files, a tmpfs's
  // and memfds alike; its pipes are not counted, so its answer is bounded by output_limit
  // alone. 0 for none.
  std::size_t file_size = 0;
  // Added to the child's scheduling niceness: its work yields the processors to the
  // program and the web view, which stay answering however many children draw at once.
  int niceness = 10;
  // The program run is a starter (bubblewrap) that reports its child's death by a signal as
  // the exit status 128 + the signal: such a status is taken as that signal.
  bool signal_as_status = false;
};

// How a child ended when it gave no output to use.
enum class ChildEnd {
  not_started,     // no pipe, no process, or the program could not be run (status 127)
  out_of_time,     // the wall clock ran out: its group was killed
  over_output,     // it wrote more than its output limit: its group was killed
  out_of_limits,   // the kernel ended it at its CPU time (SIGXCPU, SIGKILL) or memory
  over_file_size,  // it wrote a file past its file-size limit (SIGXFSZ)
  crashed,         // another signal ended it (a failed allocation's abort, a fault)
  exited,          // it exited with a status other than 0 (in `status`)
};

struct ChildFailure {
  ChildEnd end = ChildEnd::not_started;
  int status = 0;  // the exit status (exited) or the signal (crashed, out_of_limits, over_file_size)
  // The processor time the child (and the children it waited for) spent, and the wall
  // time it was watched, less any time this program was stopped: a child that had a
  // processor for only part of its wall time was kept waiting by a busy machine.
  double cpu_seconds = 0;
  double wall_seconds = 0;
};

// A sentence for a log or a test's message.
std::string describe(const ChildFailure& failure);

// Runs the program (argv[0] an absolute path) with `input` on its standard input, its
// standard error on /dev/null, within `bounds`. Its standard output when it exits with 0.
// The wall clock counts only the time this program was there to watch: after a stop
// (SIGSTOP, a debugger) what the child already wrote, and whether it already ended, is
// read before its deadline is judged, and the deadline moves by the time stopped.
Result<std::string, ChildFailure> run_bounded_child(const std::vector<std::string>& argv, std::string_view input,
                                                    const ChildBounds& bounds);

// A budget of address space shared by the children running at once: each child takes the
// address-space limit it runs under before it starts and gives it back when it has ended,
// so the children together never hold more than the budget, whatever one may be allowed
// alone. A taker waits behind every earlier one of its size or smaller; it may pass an
// earlier, larger one only while the shares smaller than that one's, its own included,
// leave room for it: so ordinary children keep drawing beside a large one that runs while
// another waits, and the waiting one is served as soon as the large ones before it end.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t total) : total_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // A share, given back when the object goes.
  class Share {
   public:
    Share(MemoryBudget* budget, std::size_t amount) : budget_(budget), amount_(amount) {}
    Share(Share&& other) noexcept : budget_(other.budget_), amount_(other.amount_) { other.budget_ = nullptr; }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;
    ~Share() {
      if (budget_ != nullptr) budget_->give_back(amount_);
    }

   private:
    MemoryBudget* budget_;
    std::size_t amount_;
  };

  // `amount` of the budget when it is free, and every earlier taker served, within `wait`;
  // nothing otherwise (nor ever for more than the whole budget).
  std::optional<Share> take_within(std::size_t amount, std::chrono::milliseconds wait);
  std::size_t held() const;
  std::size_t waiting() const;  // takers waiting now
  std::size_t total() const { return total_; }

 private:
  void give_back(std::size_t amount);

  const std::size_t total_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  struct Waiter {
    std::uint64_t number;
    std::size_t amount;
  };
  bool may_take(std::uint64_t number, std::size_t amount) const;

  std::uint64_t next_ = 0;           // the number the next taker draws
  std::vector<Waiter> queue_;        // the takers waiting, in order
  std::vector<std::size_t> shares_;  // the shares held
};

// The absolute path of a program by its name: on PATH's absolute folders only (a relative
// entry, such as "." or an empty one, would run whatever the working folder holds), then
// in /usr/bin; nothing when it is in none of them.
std::optional<std::string> find_program_absolute(std::string_view name);

}  // namespace kesta::picture
