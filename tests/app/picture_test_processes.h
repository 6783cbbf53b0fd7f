// What the picture room's tests look for outside the program (processes by their command
// line in /proc, whether another user can reach a file) and the program they kill while it
// runs a child. Test threads only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/picture/bounded_child.h"
#include "app/picture/confinement.h"

namespace kesta::test {

// The processes alive (zombies are gone) whose command line (its words joined by NULs)
// `matches` says yes to.
template <typename Matches>
std::vector<pid_t> living_processes(Matches matches) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::stringstream all;
    all << cmdline.rdbuf();
    if (!matches(std::string_view(all.str()))) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool zombie = false;
    while (std::getline(status, line))
      if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
    if (!zombie) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// Whether another user can pass every folder above `path` (the test's build folder may be
// private to its owner).
inline bool others_reach(const std::filesystem::path& path) {
  for (std::filesystem::path folder = path.parent_path(); !folder.empty() && folder != folder.parent_path();
       folder = folder.parent_path()) {
    struct stat seen {};
    if (::stat(folder.c_str(), &seen) != 0 || (seen.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// A stand-in for the program: a process of the test's own that runs `command` as the
// program runs a drawing child, so that the test can kill it at any moment. -1 when no
// process could be made.
inline pid_t start_program_running(const picture::ConfinedCommand& command) {
  const pid_t program = ::fork();
  if (program == 0) {
    picture::ChildBounds bounds;
    bounds.wall = std::chrono::milliseconds(600'000);
    bounds.signal_as_status = command.signal_as_status;
    (void)picture::run_bounded_child(command.argv, "", bounds);
    ::_exit(0);
  }
  return program;
}

}  // namespace kesta::test
