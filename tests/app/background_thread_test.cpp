#include "app/platform/background_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace kesta::platform {
namespace {

// This thread's niceness (getpriority answers -1 for a niceness of -1 too: errno tells).
int own_niceness() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(BackgroundThread, WorkAndTheThreadsItStartsRunAtTheLowestPriorityAndTheCallerKeepsItsOwn) {
  const int caller = own_niceness();
  ASSERT_LT(caller, 19) << "the tests already run at the lowest priority: nothing to see";
  // Shared: the promise outlives this test should the thread still be ending.
  auto seen = std::make_shared<std::promise<std::pair<int, int>>>();
  run_in_background([seen] {
    const int work = own_niceness();
    int started = -100;
    std::thread([&started] { started = own_niceness(); }).join();
    seen->set_value({work, started});
  });
  std::future<std::pair<int, int>> answer = seen->get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [work, started] = answer.get();
  EXPECT_EQ(work, 19);
  EXPECT_EQ(started, 19);
  EXPECT_EQ(own_niceness(), caller);
}

}  // namespace
}  // namespace kesta::platform
