#include "app/platform/session_environment.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/platform/child_process.h"
#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;

// What the program's start leaves in its environment, seen from the program and from a
// tool it starts.
struct Seen {
  std::string program_cache;  // the program's own XDG_CACHE_HOME
  std::string program_bus;    // its DBUS_SESSION_BUS_ADDRESS ("-" when unset)
  bool bus = false;           // what prepare_session_environment found
  bool bus_known = false;     // session_bus_known() afterwards
  std::string tool;           // "XDG_CACHE_HOME|DBUS_SESSION_BUS_ADDRESS" as a started tool sees them
};

// The start happens in a child process of the test: what it remembers lasts a whole run.
Seen start_in_child(const fs::path& folder) {
  const fs::path tool_said = folder / "tool-said";
  const fs::path said = folder / "said";
  pid_t child = fork();
  if (child == 0) {
    SessionEnvironment found = prepare_session_environment();
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string line = std::string(cache ? cache : "-") + "\n" + (bus ? bus : "-") + "\n" + (found.bus ? "1" : "0") +
                       (session_bus_known() ? "1" : "0") + "\n";
    auto ran = run_program(
        {"sh", "-c",
         "printf '%s|%s' \"${XDG_CACHE_HOME--}\" \"${DBUS_SESSION_BUS_ADDRESS--}\" > '" + tool_said.string() + "'"});
    test::write_file(said, line);
    _exit(ran && ran.value() == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Seen seen;
  std::string text = test::read_file(said);
  std::size_t first = text.find('\n');
  std::size_t second = text.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos || text.size() < second + 3) return seen;
  seen.program_cache = text.substr(0, first);
  seen.program_bus = text.substr(first + 1, second - first - 1);
  seen.bus = text[second + 1] == '1';
  seen.bus_known = text[second + 2] == '1';
  seen.tool = test::read_file(tool_said);
  return seen;
}

// A listening socket at `path`, as a session's bus has in the runtime folder.
int listen_at(const fs::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  return fd;
}

// The program's XDG_CACHE_HOME is a folder of its own (what WebKit binds for the web
// processes), its tools get the user's back; a session without a bus gets the address that
// no library autolaunches a bus for, and one with a bus keeps it as it is.
TEST(SessionEnvironment, OwnCacheForTheToolkitAndNoBusStartedWhereThereIsNone) {
  test::TempFolder t;
  const fs::path user_cache = t.path() / "user-cache";
  const fs::path home = t.path() / "home";
  const fs::path runtime_with_bus = t.path() / "runtime-with-bus";
  const fs::path empty_runtime = t.path() / "runtime";
  fs::create_directories(runtime_with_bus);
  fs::create_directories(empty_runtime);
  int bus_socket = listen_at(runtime_with_bus / "bus");

  struct Row {
    const char* what;
    std::optional<std::string> cache;    // XDG_CACHE_HOME at start
    std::optional<std::string> address;  // DBUS_SESSION_BUS_ADDRESS at start
    fs::path runtime;
    std::string program_cache;
    std::string program_bus;
    bool bus;
    std::string tool;
  };
  const std::string own = (user_cache / "Kesta" / "toolkit").string();
  const std::string own_below_home = (home / ".cache" / "Kesta" / "toolkit").string();
  const Row rows[] = {
      {"no address and no bus socket: the bus stays away", user_cache.string(), std::nullopt, empty_runtime, own,
       kNoSessionBus, false, user_cache.string() + "|" + kNoSessionBus},
      {"an address: the session's bus is used", user_cache.string(), "unix:path=/run/user/0/bus", empty_runtime, own,
       "unix:path=/run/user/0/bus", true, user_cache.string() + "|unix:path=/run/user/0/bus"},
      {"the runtime folder's bus socket: found by the libraries themselves", user_cache.string(), std::nullopt,
       runtime_with_bus, own, "-", true, user_cache.string() + "|-"},
      {"an empty address is none", user_cache.string(), "", empty_runtime, own, kNoSessionBus, false,
       user_cache.string() + "|" + kNoSessionBus},
      {"no XDG_CACHE_HOME: the home folder's cache", std::nullopt, std::nullopt, empty_runtime, own_below_home,
       kNoSessionBus, false, (home / ".cache").string() + "|" + kNoSessionBus},
  };
  for (const Row& row : rows) {
    test::ScopedEnv env;
    env.set("HOME", home.string()).set("XDG_RUNTIME_DIR", row.runtime.string());
    row.cache ? env.set("XDG_CACHE_HOME", *row.cache) : env.unset("XDG_CACHE_HOME");
    row.address ? env.set("DBUS_SESSION_BUS_ADDRESS", *row.address) : env.unset("DBUS_SESSION_BUS_ADDRESS");
    Seen seen = start_in_child(t.path());
    EXPECT_EQ(seen.program_cache, row.program_cache) << row.what;
    EXPECT_TRUE(fs::is_directory(row.program_cache)) << row.what;
    EXPECT_EQ(seen.program_bus, row.program_bus) << row.what;
    EXPECT_EQ(seen.bus, row.bus) << row.what;
    EXPECT_EQ(seen.bus_known, row.bus) << row.what;
    EXPECT_EQ(seen.tool, row.tool) << row.what;
  }
  close(bus_socket);
}

}  // namespace
}  // namespace kesta::platform
