#include "app/platform/process_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/process_stat.h"

namespace kesta::platform {
namespace {

TEST(ProcessMemory, ReadsAnonymousMemoryFromStatusText) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"Name:\tx\nVmRSS:\t  9000 kB\nRssAnon:\t    1234 kB\nRssFile:\t 1 kB\n", 1234ull * 1024},
      {"RssAnon:\t0 kB\n", 0},
      {"RssAnon:\t1048577 kB", 1048577ull * 1024},
      {"RssFile:\t12 kB\n", std::nullopt},
      {"RssAnon:\t12 MB\n", std::nullopt},
      {"RssAnon:\tlots kB\n", std::nullopt},
      {"XRssAnon:\t12 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(anonymous_bytes_of_status(c.text), c.bytes) << c.text;
}

// The number a living process's memory is read as grows with what it touches.
TEST(ProcessMemory, ReadsALivingProcess) {
  std::optional<std::uint64_t> before = anonymous_bytes_of(getpid());
  ASSERT_TRUE(before.has_value());
  constexpr std::size_t kSize = 64 * 1024 * 1024;
  char* block = static_cast<char*>(std::malloc(kSize));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kSize);
  std::optional<std::uint64_t> after = anonymous_bytes_of(getpid());
  ASSERT_TRUE(after.has_value());
  EXPECT_GE(*after, *before + kSize / 2);
  std::free(block);
  EXPECT_FALSE(anonymous_bytes_of(-1).has_value());
}

// A child and a grandchild named as WebKit names its web processes are found below this
// process, and nothing else is (this process and other children are not web processes).
TEST(ProcessMemory, FindsWebProcessesBelowAProcess) {
  std::string folder = ::testing::TempDir() + "/kesta-web-process-" + std::to_string(getpid());
  std::string command = "mkdir -p '" + folder + "' && cp /bin/sleep '" + folder + "/WebKitWebProcess'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string sleeper = folder + "/WebKitWebProcess";
  pid_t child = fork();
  if (child == 0) {
    execl(sleeper.c_str(), "WebKitWebProcess", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // A plain child whose own child is a web process: found through its parent.
  pid_t middle = fork();
  if (middle == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      execl(sleeper.c_str(), "WebKitWebProcess", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<pid_t> found;
  for (int tries = 0; tries < 200 && found.size() < 2; ++tries) {
    found = web_processes_below(getpid());
    if (found.size() < 2) usleep(20000);
  }
  EXPECT_EQ(found.size(), 2u);
  EXPECT_NE(std::find(found.begin(), found.end(), child), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), middle), found.end());
  EXPECT_TRUE(web_processes_below(child).empty());
  for (pid_t pid : found) kill(pid, SIGKILL);
  kill(middle, SIGKILL);
  waitpid(child, nullptr, 0);
  waitpid(middle, nullptr, 0);
  std::system(("rm -rf '" + folder + "'").c_str());
}

// A child named as WebKit names its web processes that touches `bytes` of its own memory
// and then waits to be ended; it tells through `ready` when it has touched them all.
pid_t start_growing_web_process(std::size_t bytes, int ready) {
  pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_NAME, "WebKitWebProcess");
  char* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) _exit(1);
  std::memset(block, 1, bytes);
  char done = 1;
  (void)write(ready, &done, 1);
  pause();
  _exit(0);
}

// Waits until the child has touched its memory.
void await_growth(int ready) {
  char done = 0;
  ASSERT_EQ(read(ready, &done, 1), 1);
}

// Ends and reaps, when the test leaves, the children it has not reaped itself.
struct ChildrenEnded {
  std::vector<pid_t> pids;
  ~ChildrenEnded() {
    for (pid_t pid : pids) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) continue;  // reaped already, or just now
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// How the child ended: its signal, or 0 while it still runs.
int ending_signal(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, WNOHANG) != child) return 0;
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// A web process that passes its limit inside its launch window is not ended then (WebKit
// aborts the program when one dies before it has sent its id), and is ended by the first
// look once the window is over. One below the limit is never ended, nor one the watch
// does not count (there before, in `earlier`).
TEST(ProcessMemory, EndsAProcessPastItsLimitOnceItsLaunchWindowIsOver) {
  constexpr std::size_t kGrowth = 256 * 1024 * 1024;
  constexpr double kWindow = 3.0;
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  const pid_t large = start_growing_web_process(kGrowth, pipes[1]);
  const pid_t small = start_growing_web_process(1024 * 1024, pipes[1]);
  ChildrenEnded children{{large, small}};
  await_growth(pipes[0]);
  await_growth(pipes[0]);
  close(pipes[0]);
  close(pipes[1]);

  // A forked child counts what it shares of this process's memory too: the limit lies
  // half its growth above what the small one holds.
  std::vector<MeasuredProcess> measured = measure_web_processes(getpid(), {});
  ASSERT_EQ(measured.size(), 2u);
  std::uint64_t base = 0;
  for (const MeasuredProcess& process : measured) {
    EXPECT_GE(process.age_seconds, 0) << process.pid;
    if (process.pid == small) base = process.anonymous_bytes;
  }
  ASSERT_GT(base, 0u);
  const std::uint64_t limit = base + kGrowth / 2;
  for (const MeasuredProcess& process : measured) {
    if (process.pid == large) {
      EXPECT_GT(process.anonymous_bytes, limit);
    }
  }
  auto look = [&](const std::vector<pid_t>& earlier) {
    return end_web_processes(getpid(), due_to_end(measure_web_processes(getpid(), earlier), limit, kWindow), kWindow);
  };
  const std::optional<double> age = process_age(large);
  ASSERT_TRUE(age.has_value());
  if (*age + 0.2 < kWindow) {
    // Inside its launch window (a loaded machine may have taken longer to get here).
    EXPECT_TRUE(look({}).empty());
    EXPECT_TRUE(end_web_processes(getpid(), {large}, kWindow).empty());
    EXPECT_EQ(ending_signal(large), 0) << "ended inside its launch window";
  }
  // Waits out the window as the process's own start time tells it (a minute at most).
  for (int i = 0; i < 1200 && process_age(large).value_or(kWindow) < kWindow; ++i) usleep(50'000);
  ASSERT_GE(process_age(large).value_or(0), kWindow) << "the age read never passes the window";

  // Out of its window, but there before the ones watched: not counted.
  EXPECT_TRUE(look({large}).empty());
  EXPECT_EQ(ending_signal(large), 0);

  EXPECT_EQ(look({}), std::vector<pid_t>{large});
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(large), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(ending_signal(large), SIGKILL);
  EXPECT_EQ(ending_signal(small), 0);
}

// The end is checked again when it is made: a pid that is no longer a web process of
// this program (gone, or used again by another process) is not signalled.
TEST(ProcessMemory, EndsOnlyWebProcessesBelowTheProgram) {
  const pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  while (process_age(other).value_or(0) < 0.1) usleep(20'000);
  EXPECT_TRUE(end_web_processes(getpid(), {other, -1, 0}, 0).empty());
  EXPECT_EQ(ending_signal(other), 0);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_TRUE(end_web_processes(getpid(), {other}, 0).empty());
}

}  // namespace
}  // namespace kesta::platform
