/*
 * Runs a command in a forked child held by resource limits and a wall clock, feeding its input and
 * collecting its output over two pipes, and uses that to turn SVG text into PNG bytes. draw_svg
 * looks the converter up once, takes a turn from a gate shared by the whole process, and passes
 * the drawing to run_bounded_child. There a single poll loop serves both pipes until the output
 * closes or a bound is passed; then the child is reaped and its end becomes the output or a
 * sentence.
 */
#include "app/platform/drawing_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kesta::platform {

namespace {

namespace fs = std::filesystem;

// Owns one descriptor, so an early return closes what was opened; reset() can be called again
// without closing twice.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The program on PATH, or in /usr/bin.
std::optional<std::string> find_program(const std::string& name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      // An empty entry, as in "/bin::/opt", is skipped, not read as the current folder.
      if (!folder.empty()) folders.emplace_back(folder);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  folders.emplace_back("/usr/bin");
  for (const std::string& folder : folders) {
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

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

// A counting gate for the drawings drawn at once.
class Turns {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return running_ < kDrawingsAtOnce; });
    ++running_;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int running_ = 0;
};

Turns& drawing_turns() {
  static Turns turns;
  return turns;
}

}  // namespace

Result<std::string, std::string> run_bounded_child(const std::vector<std::string>& argv, std::string_view input,
                                                   const ChildBounds& bounds) {
  if (argv.empty()) return fail(std::string("no program to run"));
  std::vector<char*> args;
  // The pointer array is built before the fork, because allocating memory in the child is not
  // async-signal-safe; it borrows the strings of argv.
  for (const std::string& each : argv) args.push_back(const_cast<char*>(each.c_str()));
  args.push_back(nullptr);
  int in[2];
  int out[2];
  // Close-on-exec keeps a child started by another thread from holding these ends open, which
  // would delay the end of file either side waits for.
  if (::pipe2(in, O_CLOEXEC) != 0) return fail("it could not be started: " + std::string(std::strerror(errno)));
  Fd in_read{in[0]}, in_write{in[1]};
  if (::pipe2(out, O_CLOEXEC) != 0) return fail("it could not be started: " + std::string(std::strerror(errno)));
  Fd out_read{out[0]}, out_write{out[1]};
  Fd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  if (null.fd < 0) return fail("it could not be started: " + std::string(std::strerror(errno)));
  const rlim_t address_space = bounds.address_space;
  const rlim_t cpu = static_cast<rlim_t>(bounds.cpu_seconds);

  PipeSignalBlocked blocked;
  pid_t pid = ::fork();
  if (pid < 0) return fail("it could not be started: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setpgid(0, 0);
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
    // The child inherits the mask with SIGPIPE blocked and exec would keep it, so it is emptied
    // first.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // either side may win the race; both ask the same
  // The parent's copies of the child's ends must go: while out_write stayed open here, reading
  // would never meet end of file.
  in_read.reset();
  out_write.reset();
  null.reset();
  ::fcntl(in_write.fd, F_SETFL, ::fcntl(in_write.fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(out_read.fd, F_SETFL, ::fcntl(out_read.fd, F_GETFL) | O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + bounds.wall;
  std::string output;
  std::size_t written = 0;
  std::optional<std::string> ended;  // why the child was killed, when it was
  if (input.empty()) in_write.reset();
  // Both pipes are served together, since a child may fill its output pipe before it has read all
  // its input, and writing everything first would then stall both sides.
  while (out_read.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ended = "it ran out of time";
      break;
    }
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {in_write.fd, POLLOUT, 0}};
    int count = in_write.fd >= 0 ? 2 : 1;
    // Waits at most a second a round: 9400 ms left gives 1000, 300 left gives 300.
    int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
      ended = "it could not be waited for";
      break;
    }
    if (count == 2 && fds[1].revents != 0) {
      ssize_t done = ::write(in_write.fd, input.data() + written, input.size() - written);
      if (done > 0) written += static_cast<std::size_t>(done);
      // Closing tells the child its input is complete. A write error such as EPIPE only stops the
      // writing; the child's output and status still decide the result.
      if ((done < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_write.reset();
    }
    if (fds[0].revents != 0) {
      char buffer[65536];
      ssize_t got = ::read(out_read.fd, buffer, sizeof buffer);
      if (got == 0) {
        out_read.reset();
      } else if (got > 0) {
        // Checked before appending, so the kept output never passes the limit; exactly the limit
        // is still accepted.
        if (output.size() + static_cast<std::size_t>(got) > bounds.output_limit) {
          ended = "it wrote more than its output limit";
          break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
      } else if (errno != EAGAIN && errno != EINTR) {
        ended = "its output could not be read";
        break;
      }
    }
  }
  if (ended) ::kill(-pid, SIGKILL);
  in_write.reset();
  out_read.reset();
  // Output closed: the child has ended or is ending; a child that closed its output and
  // kept running is bounded by the same clock.
  int status = 0;
  for (;;) {
    // A child already killed is waited for without a limit; otherwise it is asked about every 5 ms
    // until the deadline.
    pid_t reaped = ::waitpid(pid, &status, ended ? 0 : WNOHANG);
    if (reaped == pid) break;
    if (reaped < 0 && errno != EINTR) return fail(std::string("it could not be waited for"));
    if (reaped == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ended = "it ran out of time";
        ::kill(-pid, SIGKILL);
      } else {
        ::usleep(5000);
      }
    }
  }
  ::kill(-pid, SIGKILL);  // whatever it left in its group goes with it
  // The recorded reason comes before the status, which would only show the SIGKILL sent here.
  if (ended) return fail(std::move(*ended));
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    if (signal == SIGXCPU || signal == SIGKILL) return fail(std::string("it ran out of time or memory"));
    return fail("it was ended by signal " + std::to_string(signal));
  }
  // A program that could not be executed lands here as status 127, from the child's _exit.
  if (WEXITSTATUS(status) != 0) return fail("it ended with status " + std::to_string(WEXITSTATUS(status)));
  return output;
}

Result<std::string, std::string> draw_svg(std::string_view svg, int width, int height) {
  // Looked up on the first call and kept, so a converter installed later is found only after a
  // restart.
  static const std::optional<std::string> program = find_program("rsvg-convert");
  if (!program) return fail(std::string("the drawing could not be drawn: rsvg-convert is missing"));
  if (width <= 0 || height <= 0) return fail(std::string("the drawing's size must be positive"));
  std::vector<std::string> argv = {*program, "--format=png", "--width=" + std::to_string(width),
                                   "--height=" + std::to_string(height), "--keep-aspect-ratio"};
  // The wall clock starts inside run_bounded_child, so time spent waiting for a turn is not taken
  // from the drawing's own.
  drawing_turns().enter();
  Result<std::string, std::string> drawn = run_bounded_child(argv, svg, kDrawingBounds);
  drawing_turns().leave();
  if (!drawn) return fail("the drawing could not be drawn: " + drawn.error());
  // An exit status of 0 does not prove a picture; the eight bytes of the PNG signature must open
  // the output.
  if (!drawn->starts_with("\x89PNG\r\n\x1A\n")) return fail(std::string("the drawing could not be drawn: no picture"));
  return drawn;
}

}  // namespace kesta::platform
