// A test server run as a child process by Debian's /usr/bin/python3: started with its
// arguments, it prints one line when it is ready and ends when its standard input
// closes (a stuck one is killed after five seconds). Tests only.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kesta::test {

class ChildServer {
 public:
  // Starts the script and waits for its first line (throws when it prints none).
  ChildServer(const std::string& script, const std::vector<std::string>& arguments);
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  const std::string& ready_line() const { return ready_line_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string ready_line_;
};

}  // namespace kesta::test
