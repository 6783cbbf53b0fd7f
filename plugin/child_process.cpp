#include "plugin/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "core/base/process_stat.h"
#include "core/base/retry_on_eintr.h"
#include "core/files/user_cache.h"

namespace kesta::plugin {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void OwnedFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- the supervisor ------------------------------------------------------------------
//
// Each run has a supervisor: a process forked from the program that is the child
// subreaper of the run and the parent of the plug-in. The program itself never adopts
// orphans (a browser that xdg-open left behind, say, would stay a zombie of it), and
// every process the plug-in starts, also one that left its group with setsid and whose
// parent ended, stays below the supervisor until the supervisor has ended it.
//
// The supervisor runs in a copy of a program with many threads, so it calls only what is
// safe after fork: system calls, no allocation, no lock. It talks to the program over
// two pipes: records on `status` (Record below), and `control`, whose first byte or
// end (the program closed it, or ended) asks it to end the run.

namespace {

struct Record {
  enum Kind : int { Started, StartFailed, Exited } kind;
  int value;  // the plug-in's pid, errno, or its wait status
};

void write_record(int fd, Record record) {
  const char* bytes = reinterpret_cast<const char*>(&record);
  std::size_t done = 0;
  while (done < sizeof record) {
    ssize_t n = ::write(fd, bytes + done, sizeof record - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool read_record(int fd, Record& record) {
  char* bytes = reinterpret_cast<char*>(&record);
  std::size_t done = 0;
  while (done < sizeof record) {
    ssize_t n = ::read(fd, bytes + done, sizeof record - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Calls `each` with every process whose parent is `parent`, read from /proc/<pid>/stat
// with plain system calls and buffers on the stack (the stat reader allocates nothing).
template <class Each>
void for_each_child_of(pid_t parent, Each each) {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char entries[4096];
  while (true) {
    long got = syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Entry {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const Entry* entry = reinterpret_cast<const Entry*>(entries + at);
      at += entry->length;
      pid_t pid = 0;
      const char* c = entry->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0) continue;
      char buffer[512];
      std::optional<ProcessStat> stat = read_process_stat(pid, buffer);
      if (stat && stat->parent == parent) each(pid);
    }
  }
  ::close(proc);
}

void reap_every_ended_child() {
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// Ends every process below the supervisor: the children are killed, whatever they
// started becomes the supervisor's in turn, and the rounds go on until none is left.
void end_every_descendant() {
  const pid_t self = getpid();
  for (int round = 0; round < 1000; ++round) {
    bool any = false;
    for_each_child_of(self, [&](pid_t pid) {
      any = true;
      kill(pid, SIGKILL);
    });
    reap_every_ended_child();
    if (!any) return;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

// Closes every descriptor from 3 on but those kept (at most eight).
void close_all_but(std::initializer_list<int> kept) {
  int sorted[8];
  int count = 0;
  for (int fd : kept) {
    int at = count++;
    while (at > 0 && sorted[at - 1] > fd) {
      sorted[at] = sorted[at - 1];
      --at;
    }
    sorted[at] = fd;
  }
  unsigned first = 3;
  for (int i = 0; i < count; ++i) {
    if (sorted[i] < 3) continue;
    if (static_cast<unsigned>(sorted[i]) > first) syscall(SYS_close_range, first, sorted[i] - 1, 0);
    first = static_cast<unsigned>(sorted[i]) + 1;
  }
  syscall(SYS_close_range, first, ~0U, 0);
}

// The plug-in's side of the fork: its own process group, the pipes as its standard
// handles, nothing else of the program's, then the entry. A failed exec is reported
// through `exec_error`, which closes by itself on a successful one.
[[noreturn]] void become_plugin(const char* program, char* const* argv, char* const* envp, const char* folder,
                                const int standard[3], int exec_error) {
  setpgid(0, 0);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  for (int fd = 0; fd < 3 && error == 0; ++fd)
    if (dup2(standard[fd], fd) < 0) error = errno;
  if (error == 0 && folder[0] != '\0' && chdir(folder) != 0) error = errno;
  if (error == 0) {
    // Nothing else of the program's reaches the plug-in, even a descriptor some library
    // opened without close-on-exec.
    close_all_but({exec_error});
    execve(program, argv, envp);
    error = errno;
  }
  [[maybe_unused]] ssize_t written = ::write(exec_error, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void supervise(const char* program, char* const* argv, char* const* envp, const char* folder,
                            const int standard[3], int status, int control) {
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // A program that ended meanwhile closed the status pipe: writing to it must not end
  // the supervisor before it has ended the run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  // What other runs' threads opened meanwhile (their pipes) is not held here.
  close_all_but({standard[0], standard[1], standard[2], status, control});
  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) {
    write_record(status, {Record::StartFailed, errno});
    _exit(0);
  }
  pid_t plugin = fork();
  if (plugin < 0) {
    write_record(status, {Record::StartFailed, errno});
    _exit(0);
  }
  if (plugin == 0) become_plugin(program, argv, envp, folder, standard, exec_error[1]);
  ::close(exec_error[1]);
  int error = 0;
  const ssize_t got = retry_on_eintr([&] { return ::read(exec_error[0], &error, sizeof error); });
  ::close(exec_error[0]);
  // Only the two pipes to the program stay open here: a pipe end the supervisor held
  // would keep the plug-in's input from ever ending.
  close_all_but({status, control});
  if (got > 0) {
    waitpid(plugin, nullptr, 0);
    write_record(status, {Record::StartFailed, error});
    _exit(0);
  }
  write_record(status, {Record::Started, plugin});
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, plugin, 0));
  bool plugin_reaped = false;
  bool asked_to_end = false;
  while (!asked_to_end) {
    pollfd watched[2] = {{control, POLLIN, 0}, {pidfd, POLLIN, 0}};
    // Without a pidfd (an old kernel) the plug-in's end is looked for every 20 ms.
    int ready = poll(watched, plugin_reaped || pidfd < 0 ? 1 : 2, plugin_reaped || pidfd >= 0 ? -1 : 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && watched[0].revents != 0) asked_to_end = true;
    if (plugin_reaped) continue;
    // The plug-in is looked at without being reaped: while it is unreaped its id, and so
    // its process group's, cannot be given to anyone else, and the group is killed first.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(plugin), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == plugin) {
      kill(-plugin, SIGKILL);
      int wait_status = 0;
      (void)retry_on_eintr([&] { return waitpid(plugin, &wait_status, 0); });
      plugin_reaped = true;
      write_record(status, {Record::Exited, wait_status});
    }
  }
  if (!plugin_reaped) {
    kill(-plugin, SIGKILL);
    kill(plugin, SIGKILL);  // also when it left its group
    (void)retry_on_eintr([&] { return waitpid(plugin, nullptr, 0); });
  }
  end_every_descendant();
  _exit(0);
}

}  // namespace

Result<ChildProcess, int> ChildProcess::start(const ChildSpec& spec) {
  ChildProcess child;

  int in[2], out[2], err[2], status[2], control[2];
  if (pipe2(in, O_CLOEXEC) != 0) return fail(errno);
  OwnedFd in_read(in[0]), in_write(in[1]);
  if (pipe2(out, O_CLOEXEC) != 0) return fail(errno);
  OwnedFd out_read(out[0]), out_write(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return fail(errno);
  OwnedFd err_read(err[0]), err_write(err[1]);
  if (pipe2(status, O_CLOEXEC) != 0) return fail(errno);
  OwnedFd status_read(status[0]), status_write(status[1]);
  if (pipe2(control, O_CLOEXEC) != 0) return fail(errno);
  OwnedFd control_read(control[0]), control_write(control[1]);

  // The environment: the program's own as its tools get it (the user's cache folder),
  // each pair of the list set on top in order (a later pair of a name replaces an
  // earlier one).
  std::vector<std::string> environment = environment_for_tools();
  auto set_variable = [&](const std::string& name, const std::string& value) {
    std::erase_if(environment, [&](const std::string& item) {
      return item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=';
    });
    environment.push_back(name + "=" + value);
  };
  for (const auto& [name, value] : spec.env) set_variable(name, value);
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);

  std::string program = spec.program.string();
  std::string folder = spec.working_folder.string();
  char* argv[] = {program.data(), nullptr};
  const int standard[3] = {in_read.get(), out_write.get(), err_write.get()};

  // Everything the supervisor uses is made above: after fork it allocates nothing.
  pid_t supervisor = fork();
  if (supervisor < 0) return fail(errno);
  if (supervisor == 0)
    supervise(program.c_str(), argv, envp.data(), folder.c_str(), standard, status_write.get(), control_read.get());
  child.supervisor_ = supervisor;
  child.status_ = std::move(status_read);
  child.control_ = std::move(control_write);
  status_write.reset();
  control_read.reset();
  in_read.reset();
  out_write.reset();
  err_write.reset();

  Record first{};
  if (!read_record(child.status_.get(), first) || first.kind != Record::Started) {
    int error = first.kind == Record::StartFailed ? first.value : EIO;
    child.end_tree();
    return fail(error);
  }
  child.pid_ = first.value;
  child.stdin_ = std::move(in_write);
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      supervisor_(std::exchange(other.supervisor_, -1)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_),
      status_(std::move(other.status_)),
      control_(std::move(other.control_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() { end_tree(); }

WaitEnd ChildProcess::wait(std::optional<std::chrono::milliseconds> limit, int wake_fd, int& error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  while (true) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    pollfd fds[2] = {{status_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return WaitEnd::Failed;
    }
    if (ready == 0) return WaitEnd::TimedOut;
    if (fds[0].revents != 0) return WaitEnd::Exited;
    return WaitEnd::Woken;
  }
}

int ChildProcess::reap() {
  if (reaped_) return exit_code_;
  Record record{};
  reaped_ = true;
  exit_code_ = 127;
  if (!read_record(status_.get(), record) || record.kind != Record::Exited) return exit_code_;
  if (WIFEXITED(record.value)) exit_code_ = WEXITSTATUS(record.value);
  if (WIFSIGNALED(record.value)) exit_code_ = 128 + WTERMSIG(record.value);
  return exit_code_;
}

void ChildProcess::end_tree() {
  if (supervisor_ <= 0) return;
  // Closing the control pipe asks the supervisor to end the run: it kills the plug-in's
  // group (the plug-in still unreaped), then every process below it, and ends.
  control_.reset();
  int status = 0;
  (void)retry_on_eintr([&] { return waitpid(supervisor_, &status, 0); });
  supervisor_ = -1;
  reaped_ = true;
}

}  // namespace kesta::plugin
