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

Result<pid_t, std::string> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(std::string("no program to start"));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
  if (error != 0) return fail(argv[0] + " could not be started: " + os_error_text(error));
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Result<int, std::string> run_program(const std::vector<std::string>& argv) {
  pid_t pid = TRY(spawn(argv));
  int status = wait_for(pid);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return fail(argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status)));
  return fail(argv[0] + " did not end normally");
}

Result<void, std::string> start_program(const std::vector<std::string>& argv) {
  pid_t pid = TRY(spawn(argv));
  std::thread([pid] { wait_for(pid); }).detach();
  return {};
}

}  // namespace kesta::platform
