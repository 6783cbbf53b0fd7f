// A system call interrupted by a signal before it did anything fails with EINTR and is
// simply made again; every such loop of the program is this one. Any thread.
#pragma once

#include <cerrno>

namespace kesta {

// Calls `call` (a system call answering -1 and setting errno on failure) until it answers
// anything but an interruption, and answers that: its result, or -1 with errno set.
template <class Call>
auto retry_on_eintr(Call&& call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace kesta
