#include "app/platform/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/base/core_error.h"

extern char** environ;

namespace kesta::platform {

namespace {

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
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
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
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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
