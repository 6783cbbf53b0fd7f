#include "plugin/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace kesta::plugin {

namespace {

constexpr const char* kMarkName = "KESTA_PLUGIN_RUN";

// The program is a subreaper only while runs are going on: an orphan of any other
// program the desktop starts from here (a browser behind xdg-open) should go to init.
std::mutex subreaper_mutex;
int subreaper_holders = 0;

void hold_subreaper() {
  std::lock_guard lock(subreaper_mutex);
  if (subreaper_holders++ == 0) prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

void release_subreaper() {
  std::lock_guard lock(subreaper_mutex);
  if (--subreaper_holders == 0) prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// A small file of /proc, read whole; empty when it cannot be read. Plain reads: a process
// may end while its files are read, and that must only end the reading (the iostreams
// of the standard library throw on such a read error).
std::string read_whole(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

struct ProcState {
  pid_t parent = 0;
  char state = '?';
};

// /proc/<pid>/stat: "pid (comm) S ppid ..."; comm may hold blanks and parentheses, so
// the fields are read after its last ')'.
std::optional<ProcState> proc_state(pid_t pid) {
  std::string stat = read_whole("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
  ProcState state;
  state.state = stat[close + 2];
  state.parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
  return state;
}

std::map<pid_t, ProcState> all_processes() {
  std::map<pid_t, ProcState> processes;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return processes;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (auto state = proc_state(static_cast<pid_t>(pid))) processes[static_cast<pid_t>(pid)] = *state;
  }
  closedir(dir);
  return processes;
}

bool environment_holds(pid_t pid, const std::string& mark) {
  std::string environment = read_whole("/proc/" + std::to_string(pid) + "/environ");
  std::size_t at = 0;
  while (at < environment.size()) {
    std::size_t end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    if (std::string_view(environment).substr(at, end - at) == mark) return true;
    at = end + 1;
  }
  return false;
}

void reap_if_ours(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
  }
}

}  // namespace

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

std::vector<pid_t> marked_descendants(const std::string& mark) {
  const pid_t self = getpid();
  std::map<pid_t, ProcState> processes = all_processes();
  std::vector<pid_t> found;
  for (const auto& [pid, state] : processes) {
    if (state.state == 'Z' || state.state == 'X') continue;
    // Below this program: the chain of parents reaches it (bounded, in case /proc
    // changed under the walk and made a loop).
    bool below = false;
    pid_t parent = state.parent;
    for (int step = 0; step < 4096 && parent > 1; ++step) {
      if (parent == self) {
        below = true;
        break;
      }
      auto it = processes.find(parent);
      if (it == processes.end()) break;
      parent = it->second.parent;
    }
    if (below && environment_holds(pid, mark)) found.push_back(pid);
  }
  return found;
}

Result<ChildProcess, int> ChildProcess::start(const ChildSpec& spec) {
  static std::atomic<unsigned long> runs{0};
  ChildProcess child;
  child.mark_ = std::string(kMarkName) + "=" + std::to_string(getpid()) + "-" + std::to_string(++runs);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return fail(errno);
  OwnedFd in_read(in[0]), in_write(in[1]);
  if (pipe2(out, O_CLOEXEC) != 0) return fail(errno);
  OwnedFd out_read(out[0]), out_write(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return fail(errno);
  OwnedFd err_read(err[0]), err_write(err[1]);

  // The environment: the program's own, each pair of the list set on top in order (a
  // later pair of a name replaces an earlier one), and the run's mark.
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) environment.emplace_back(*entry);
  auto set_variable = [&](const std::string& name, const std::string& value) {
    std::erase_if(environment, [&](const std::string& item) {
      return item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=';
    });
    environment.push_back(name + "=" + value);
  };
  for (const auto& [name, value] : spec.env) set_variable(name, value);
  set_variable(kMarkName, child.mark_.substr(std::strlen(kMarkName) + 1));
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);

  std::string program = spec.program.string();
  std::string folder = spec.working_folder.string();
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // Nothing else of the program's reaches the plug-in, even a descriptor some library
  // opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  hold_subreaper();
  child.holds_subreaper_ = true;
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail(spawned);  // the destructor releases the subreaper
  child.pid_ = pid;

  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int error = errno;
    child.end_tree();
    return fail(error);
  }
  child.pidfd_ = OwnedFd(pidfd);
  child.stdin_ = std::move(in_write);
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      mark_(std::move(other.mark_)),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      holds_subreaper_(std::exchange(other.holds_subreaper_, false)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) end_tree();
  if (holds_subreaper_) release_subreaper();
}

WaitEnd ChildProcess::wait(std::optional<std::chrono::milliseconds> limit, int wake_fd, int& error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  while (true) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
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
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  reaped_ = true;
  if (got < 0) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

void ChildProcess::end_tree() {
  if (pid_ <= 0) return;
  // The group first (one call reaches every process that stayed in it), then whatever
  // carries the mark; new processes forked meanwhile carry it too and are met in the
  // next round, so the rounds end once a round finds nobody.
  std::set<pid_t> ended;
  if (!reaped_) kill(pid_, SIGKILL);  // also when it left its group and dropped the mark
  for (int round = 0; round < 200; ++round) {
    kill(-pid_, SIGKILL);
    std::vector<pid_t> marked = marked_descendants(mark_);
    if (round > 0 && marked.empty()) break;
    for (pid_t pid : marked) {
      kill(pid, SIGKILL);
      ended.insert(pid);
    }
    if (marked.empty()) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!reaped_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // Ended descendants whose parents died first were re-parented here: reap them so they
  // do not linger as zombies. One whose parent is still being torn down is waited for
  // a moment.
  ended.erase(pid_);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!ended.empty() && std::chrono::steady_clock::now() < give_up) {
    for (auto it = ended.begin(); it != ended.end();) {
      reap_if_ours(*it);
      if (!proc_state(*it)) {
        it = ended.erase(it);
      } else {
        ++it;
      }
    }
    if (!ended.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace kesta::plugin
