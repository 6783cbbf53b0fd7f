#include "app/platform/background_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

namespace kesta::platform {

void run_in_background(std::function<void()> work) {
  std::thread([work = std::move(work)] {
    // On Linux the niceness belongs to the thread, and threads it creates start with it.
    // A thread can lower its own priority but not raise it again: hence a thread of its
    // own, not one of a pool that later runs the window's commands.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "background work failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "background work failed\n");
    }
  }).detach();
}

}  // namespace kesta::platform
