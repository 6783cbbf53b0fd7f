#include "app/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/base/core_error.h"
#include "core/base/retry_on_eintr.h"
#include "core/files/user_cache.h"

namespace kesta::platform {

namespace {

// The items as execve takes them, ending with a null.
std::vector<char*> pointers_to(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  for (std::string& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

Result<pid_t, int> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(ENOENT);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // A descriptor some library opened without close-on-exec must not live on in a
  // program that may outlive this one (a browser behind xdg-open, the installer).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> environment = environment_for_tools();
  std::vector<char*> envp = pointers_to(environment);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(error);
  return pid;
}

std::string start_failure(const std::vector<std::string>& argv, int error) {
  if (argv.empty()) return "no program to start";
  return argv[0] + " could not be started: " + os_error_text(error);
}

int wait_for(pid_t pid) {
  int status = 0;
  (void)retry_on_eintr([&] { return waitpid(pid, &status, 0); });
  return status;
}

}  // namespace

Result<int, std::string> run_program(const std::vector<std::string>& argv) {
  auto started = spawn(argv);
  if (!started.ok()) return fail(start_failure(argv, started.error()));
  int status = wait_for(started.value());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return fail(argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status)));
  return fail(argv[0] + " did not end normally");
}

Result<ToolRun, std::string> run_tool_within(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return fail(std::string("no program to start"));
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return fail(start_failure(argv, errno));
  int errors_fd = pipe_ends[0];
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A group of its own, so that a tool that hangs is ended with whatever it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  std::vector<std::string> environment = environment_for_tools();
  std::vector<char*> envp = pointers_to(environment);
  int error = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_ends[1]);
  if (error != 0) {
    ::close(errors_fd);
    return fail(start_failure(argv, error));
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  ToolRun run;
  bool ended = false;
  while (!ended) {
    // The wait is woken by the tool's standard error (its end too, when it exits);
    // a short tick also catches an exit while something it left holds the pipe open.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd watched{errors_fd, POLLIN, 0};
    int ready = errors_fd >= 0 ? poll(&watched, 1, static_cast<int>(std::min<long long>(left, 50))) : 0;
    if (errors_fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 50)));
    if (ready > 0) {
      char buffer[4096];
      ssize_t got = ::read(errors_fd, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(errors_fd);
        errors_fd = -1;
      } else if (got > 0) {
        run.errors.append(buffer, std::min(static_cast<std::size_t>(got), kToolErrorsLimit - run.errors.size()));
      }
    }
    // Looked at without reaping, so the group's id stays this tool's until it is killed.
    siginfo_t info{};
    ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
  if (errors_fd >= 0) {
    // What the tool wrote just before it ended; never a wait for whatever it left
    // holding the pipe.
    fcntl(errors_fd, F_SETFL, fcntl(errors_fd, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    ssize_t got;
    while (ended && run.errors.size() < kToolErrorsLimit &&
           ((got = ::read(errors_fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
      if (got > 0)
        run.errors.append(buffer, std::min(static_cast<std::size_t>(got), kToolErrorsLimit - run.errors.size()));
    ::close(errors_fd);
  }
  if (!ended) {
    kill(-pid, SIGKILL);
    wait_for(pid);
    return fail(argv[0] + " did not end within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " seconds");
  }
  int status = wait_for(pid);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
  return run;
}

Result<void, int> start_detached(const std::vector<std::string>& argv) {
  pid_t pid = TRY(spawn(argv));
  // The exit status is never read, but the process is still reaped so that no zombie
  // stays behind.
  std::thread([pid] { wait_for(pid); }).detach();
  return {};
}

Result<void, std::string> start_program(const std::vector<std::string>& argv) {
  auto started = start_detached(argv);
  if (!started.ok()) return fail(start_failure(argv, started.error()));
  return {};
}

}  // namespace kesta::platform
