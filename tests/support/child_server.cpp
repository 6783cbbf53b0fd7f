/*
 * Connects two pipes to a forked Python process: one is its standard input, held open as its sign
 * to keep running, the other carries the ready line back. The constructor blocks on that line; the
 * destructor closes the input, waits, and kills as a last resort.
 */
#include "tests/support/child_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kesta::test {

ChildServer::ChildServer(const std::string& script, const std::vector<std::string>& arguments) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> words{"python3", script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into the strings of words, which must not change again before execv.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // A copy of the write end left in the child would keep its standard input from ever reaching
    // its end.
    close(in[1]);
    close(out[0]);
    execv("/usr/bin/python3", argv.data());
    _exit(127);
  }
  close(in[0]);
  // With the parent's write end closed, a child that exits early ends the read loop below instead
  // of blocking it.
  close(out[1]);
  stdin_ = in[1];
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') ready_line_.push_back(c);
  close(out[0]);
  if (ready_line_.empty()) throw std::runtime_error(script + " did not start");
}

ChildServer::~ChildServer() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ <= 0) return;
  // 50 polls of 100 ms make the five seconds of grace.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    usleep(100 * 1000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace kesta::test
