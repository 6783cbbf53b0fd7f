#include "app/platform/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/base/core_error.h"

extern char** environ;

namespace kesta::platform {

Result<void, std::string> open_in_shell(const std::string& target) {
  // xdg-open knows no end of its options, so a target that starts like one would be
  // read as an option: such a target is never handed over.
  if (target.starts_with('-')) return fail("cannot open " + target + ": it would be read as an option");
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return fail(os_error_text(error));
  // The handler's exit status is never read, but the process is still reaped so that
  // no zombie stays behind; xdg-open itself ends as soon as it has handed the target on.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace kesta::platform
