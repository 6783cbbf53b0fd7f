#include "app/platform/process_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace kesta::platform
