// The Linux side of running one plug-in child: starting it in a process group of its own
// with three pipes, waiting for it with a time-out, and ending it together with every
// process it started. Each run has a supervisor process between the program and the
// plug-in (see child_process.cpp): it is the run's child subreaper, so an orphaned
// descendant of the plug-in is re-parented to it instead of escaping to init or
// becoming the program's, and it ends the plug-in's group while the plug-in is still
// unreaped, then every process below it. The program itself never adopts orphans.
//
// This is not app/platform/child_process.h, on purpose: that one starts the system's own
// tools (tar, the installer, xdg-open) with inherited handles and leaves whatever they
// start alone, because the installer must outlive the program and a browser behind
// xdg-open must stay open. A plug-in is outside code, so here every run is bounded in
// time and nothing it started outlives its call.
//
// Each ChildProcess belongs to the thread that started it; different runs may go on in
// different threads at the same time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace kesta::plugin {

// A file descriptor owned by one place; closed when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

struct ChildSpec {
  std::filesystem::path program;                         // run with no arguments
  std::filesystem::path working_folder;                  // as given (may be relative)
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the inherited environment, in order
};

// How the wait for the child ended.
enum class WaitEnd { Exited, TimedOut, Woken, Failed };

class ChildProcess {
 public:
  // Starts the child; the error is errno of the failed step.
  static Result<ChildProcess, int> start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  // Ends what is left of the run (ends_tree) and reaps the child.
  ~ChildProcess();

  // The parent's ends of the child's standard input, output and error; taken once.
  OwnedFd take_stdin() { return std::move(stdin_); }
  OwnedFd take_stdout() { return std::move(stdout_); }
  OwnedFd take_stderr() { return std::move(stderr_); }

  // One blocking wait until the child ends, `wake_fd` becomes readable, or the time
  // (none: no limit) passes. `error` receives errno when the wait fails.
  WaitEnd wait(std::optional<std::chrono::milliseconds> limit, int wake_fd, int& error);

  // After WaitEnd::Exited: its exit code, or 128 + the signal that ended it (the
  // supervisor has reaped it, after killing what was left of its process group).
  int reap();

  // Ends the child and every process of this run, and reaps the supervisor. Safe to call
  // more than once.
  void end_tree();

  // The plug-in's own process id.
  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  pid_t supervisor_ = -1;
  bool reaped_ = false;
  int exit_code_ = 127;
  OwnedFd status_;   // the supervisor's records
  OwnedFd control_;  // closed to ask the supervisor to end the run
  OwnedFd stdin_;
  OwnedFd stdout_;
  OwnedFd stderr_;
};

}  // namespace kesta::plugin
