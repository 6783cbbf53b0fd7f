#include "app/picture/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace kesta::picture {

namespace {

namespace fs = std::filesystem;

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Blocks SIGPIPE in this thread while a child's input is written, so a child that ends
// without reading answers EPIPE instead of ending the program; a SIGPIPE left pending is
// taken before the thread's mask is put back.
class PipeSignalBlocked {
 public:
  PipeSignalBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~PipeSignalBlocked() {
    timespec now{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t before_;
};

// The child's answer, read into one mapping of its whole bound made at the start: the
// pages it does not write are never touched, nothing is copied while it grows, and the
// mapping goes back to the system when the answer has been taken (memory the allocator
// would keep after a run of large answers).
class AnswerBuffer {
 public:
  explicit AnswerBuffer(std::size_t bound) : bound_(bound) {
    if (bound_ == 0) return;
    void* mapped = ::mmap(nullptr, bound_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED) data_ = static_cast<char*>(mapped);
  }
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;
  ~AnswerBuffer() {
    if (data_ != nullptr) ::munmap(data_, bound_);
  }
  bool ready() const { return data_ != nullptr || bound_ == 0; }
  std::size_t room() const { return bound_ - size_; }
  char* end() { return data_ + size_; }
  void grew(std::size_t by) { size_ += by; }
  std::string taken() const { return size_ == 0 ? std::string() : std::string(data_, size_); }

 private:
  std::size_t bound_;
  std::size_t size_ = 0;
  char* data_ = nullptr;
};

}  // namespace

std::string describe(const ChildFailure& failure) {
  switch (failure.end) {
    case ChildEnd::not_started:
      return "it could not be started";
    case ChildEnd::out_of_time:
      return "it ran out of time";
    case ChildEnd::over_output:
      return "it wrote more than its output limit";
    case ChildEnd::out_of_limits:
      return "it ran out of time or memory";
    case ChildEnd::over_file_size:
      return "it wrote a file past its size limit";
    case ChildEnd::crashed:
      return "it was ended by signal " + std::to_string(failure.status);
    case ChildEnd::exited:
      return "it ended with status " + std::to_string(failure.status);
  }
  return "it failed";
}

bool MemoryBudget::may_take(std::uint64_t number, std::size_t amount) const {
  if (held_ + amount > total_) return false;
  for (const Waiter& earlier : queue_) {
    if (earlier.number == number) return true;
    if (earlier.amount <= amount) return false;
    std::size_t smaller = amount;
    for (std::size_t share : shares_)
      if (share < earlier.amount) smaller += share;
    if (smaller + earlier.amount > total_) return false;
  }
  return true;
}

std::optional<MemoryBudget::Share> MemoryBudget::take_within(std::size_t amount, std::chrono::milliseconds wait) {
  if (amount > total_) return std::nullopt;
  std::unique_lock lock(mutex_);
  const std::uint64_t mine = next_++;
  queue_.push_back({mine, amount});
  const bool got = changed_.wait_for(lock, wait, [&] { return may_take(mine, amount); });
  queue_.erase(std::find_if(queue_.begin(), queue_.end(), [&](const Waiter& w) { return w.number == mine; }));
  if (got) {
    held_ += amount;
    shares_.push_back(amount);
  }
  lock.unlock();
  // Others may be served now (or, when this one gave up, may come first now).
  changed_.notify_all();
  if (!got) return std::nullopt;
  return std::optional<Share>(std::in_place, this, amount);
}

std::size_t MemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void MemoryBudget::give_back(std::size_t amount) {
  {
    std::lock_guard lock(mutex_);
    held_ -= amount;
    shares_.erase(std::find(shares_.begin(), shares_.end(), amount));
  }
  changed_.notify_all();
}

std::optional<std::string> find_program_absolute(std::string_view name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      if (folder.starts_with('/')) folders.emplace_back(folder);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  folders.emplace_back("/usr/bin");
  for (const std::string& folder : folders) {
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate.string();
  }
  return std::nullopt;
}

Result<std::string, ChildFailure> run_bounded_child(const std::vector<std::string>& argv, std::string_view input,
                                                    const ChildBounds& bounds) {
  const ChildFailure not_started{ChildEnd::not_started, 0};
  if (argv.empty() || !argv[0].starts_with('/')) return fail(not_started);
  std::vector<char*> args;
  for (const std::string& each : argv) args.push_back(const_cast<char*>(each.c_str()));
  args.push_back(nullptr);
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(not_started);
  Fd in_read{in[0]}, in_write{in[1]};
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(not_started);
  Fd out_read{out[0]}, out_write{out[1]};
  Fd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  if (null.fd < 0) return fail(not_started);
  const pid_t parent = ::getpid();
  const rlim_t address_space = bounds.address_space;
  const rlim_t cpu = static_cast<rlim_t>(bounds.cpu_seconds);
  const int niceness = bounds.niceness;
  const rlim_t file_size = bounds.file_size;

  AnswerBuffer output(bounds.output_limit);
  if (!output.ready()) return fail(not_started);

  PipeSignalBlocked blocked;
  // vfork: the program's address space is large (the web view's libraries), and copying
  // its page tables for every picture would cost more than the picture; the child only
  // makes system calls until it execs.
  pid_t pid = ::vfork();
  if (pid < 0) return fail(not_started);
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec. The death signal outlives the exec;
    // a parent that ended before it was set has handed this child to another already.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // A session of its own is a process group of its own (which the group kill below ends)
    // with no controlling terminal: nothing the child runs can type into the user's shell.
    // The parent is held until the exec, so its setpgid below comes after this one.
    ::setsid();
    ::dup2(in_read.fd, 0);
    ::dup2(out_write.fd, 1);
    ::dup2(null.fd, 2);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    const rlimit memory{address_space, address_space};
    const rlimit time{cpu, cpu + 1};  // SIGXCPU at the soft limit, SIGKILL a second later
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_AS, &memory);
    ::setrlimit(RLIMIT_CPU, &time);
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (file_size > 0) {
      const rlimit files{file_size, file_size};
      ::setrlimit(RLIMIT_FSIZE, &files);
    }
    if (niceness > 0) ::setpriority(PRIO_PROCESS, 0, std::min(niceness + ::getpriority(PRIO_PROCESS, 0), 19));
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // refused once the child leads its session; a safeguard only
  in_read.reset();
  out_write.reset();
  null.reset();
  ::fcntl(in_write.fd, F_SETFL, ::fcntl(in_write.fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(out_read.fd, F_SETFL, ::fcntl(out_read.fd, F_GETFL) | O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  auto deadline = began + bounds.wall;
  Clock::duration stopped{0};
  auto seen = began;  // when this loop last ran
  std::size_t written = 0;
  std::optional<ChildEnd> ended;  // why the child was killed, when it was
  if (input.empty()) in_write.reset();
  while (out_read.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {in_write.fd, POLLOUT, 0}};
    int count = in_write.fd >= 0 ? 2 : 1;
    int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
    // A turn of this loop far longer than its wait means this program was not running
    // (stopped, or the machine suspended it): the child is not charged for that time.
    const auto now = Clock::now();
    const auto late = now - seen - std::chrono::milliseconds(wait);
    if (late > std::chrono::milliseconds(500)) {
      deadline += late;
      stopped += late;
    }
    seen = now;
    if (ready < 0 && errno != EINTR) {
      ended = ChildEnd::not_started;
      break;
    }
    if (count == 2 && fds[1].revents != 0) {
      ssize_t done = ::write(in_write.fd, input.data() + written, input.size() - written);
      if (done > 0) written += static_cast<std::size_t>(done);
      if ((done < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_write.reset();
    }
    if (fds[0].revents != 0) {
      // One byte past the bound is asked for too: a child that fills its bound exactly
      // and stops is within it, one that writes a byte more is not.
      char past = 0;
      iovec into[2] = {{output.end(), output.room()}, {&past, 1}};
      ssize_t got = ::readv(out_read.fd, into, 2);
      if (got == 0) {
        out_read.reset();
      } else if (got > 0) {
        if (static_cast<std::size_t>(got) > output.room()) {
          ended = ChildEnd::over_output;
          break;
        }
        output.grew(static_cast<std::size_t>(got));
      } else if (errno != EAGAIN && errno != EINTR) {
        ended = ChildEnd::not_started;
        break;
      }
    }
    // Judged after what was ready is read: an answer written while this program was
    // stopped is taken, not thrown away with the child.
    if (out_read.fd >= 0 && Clock::now() >= deadline) {
      ended = ChildEnd::out_of_time;
      break;
    }
  }
  if (ended) ::kill(-pid, SIGKILL);
  in_write.reset();
  out_read.reset();
  // Output closed: the child has ended or is ending; a child that closed its output and
  // kept running is bounded by the same clock.
  // Its end is waited for on a pidfd, not by turns of a sleep: a child that closes its
  // output a moment before it exits (a starter that outlives its own child a little, as
  // bubblewrap and the keepers do) would cost every picture a turn.
  int status = 0;
  rusage usage{};
  Fd exits{ended ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  for (;;) {
    pid_t reaped = ::wait4(pid, &status, ended ? 0 : WNOHANG, &usage);
    if (reaped == pid) break;
    if (reaped < 0 && errno != EINTR) return fail(not_started);
    if (reaped == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        ended = ChildEnd::out_of_time;
        ::kill(-pid, SIGKILL);
      } else if (exits.fd >= 0) {
        pollfd exited{exits.fd, POLLIN, 0};
        ::poll(&exited, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      } else {
        ::usleep(5000);
      }
    }
  }
  ::kill(-pid, SIGKILL);  // whatever it left in its group goes with it
  const double spent = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const double watched = std::chrono::duration<double>(Clock::now() - began - stopped).count();
  if (ended) return fail(ChildFailure{*ended, 0, spent, watched});
  int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A starter that reports its child's death by a signal as the status 128 + the signal.
  if (bounds.signal_as_status && WIFEXITED(status) && WEXITSTATUS(status) > 128) signal = WEXITSTATUS(status) - 128;
  if (signal != 0) {
    if (signal == SIGXCPU || signal == SIGKILL)
      return fail(ChildFailure{ChildEnd::out_of_limits, signal, spent, watched});
    if (signal == SIGXFSZ) return fail(ChildFailure{ChildEnd::over_file_size, signal, spent, watched});
    return fail(ChildFailure{ChildEnd::crashed, signal, spent, watched});
  }
  if (WEXITSTATUS(status) == 127) return fail(not_started);
  if (WEXITSTATUS(status) != 0) return fail(ChildFailure{ChildEnd::exited, WEXITSTATUS(status), spent, watched});
  return output.taken();
}

}  // namespace kesta::picture
