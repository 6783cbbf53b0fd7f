// The Linux side of running one plug-in child: starting it in a process group of its own
// with three pipes, waiting for it with a time-out, and ending it together with every
// process it started. Descendants are recognised by a mark in their environment (each
// run has its own), which a process keeps through fork, exec and setsid; while any run
// is going on the program is a child subreaper, so orphaned descendants are re-parented
// to it and stay findable under it instead of escaping to init.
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

  // After WaitEnd::Exited: reaps the child; its exit code, or 128 + the signal that ended it.
  int reap();

  // Ends the child and every process of this run: its process group and every process
  // carrying this run's mark, in rounds until none is left, then reaps those that became
  // the program's children. Safe to call more than once.
  void end_tree();

  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string mark_;  // NAME=VALUE put in the child's environment
  OwnedFd pidfd_;
  OwnedFd stdin_;
  OwnedFd stdout_;
  OwnedFd stderr_;
  bool holds_subreaper_ = false;
};

// The live processes below this program (children, grandchildren, ...) whose
// environment holds `mark` ("NAME=VALUE"). Read from /proc.
std::vector<pid_t> marked_descendants(const std::string& mark);

}  // namespace kesta::plugin
