#include "app/picture/confinement.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/picture/bounded_child.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

namespace kesta::picture {
namespace {

namespace fs = std::filesystem;

// A stand-in for a drawing child taken over by a cover: it tries every way out the
// confinement closes and says on its output what it got. It starts processes that leave it
// (a new session, a double fork), named kesta-left-TOKEN, then waits in a process named
// kesta-waiting-TOKEN until the test ends that one.
constexpr const char* kStandIn = R"sh(#!/bin/bash
library=$1 home_file=$2 port=$3 token=$4 watcher=$5
echo "library: $(cat "$library/kesta.db" 2>&1)"
echo "home: $(cat "$home_file" 2>&1)"
echo planted 2>/dev/null >"$library/planted" && echo "wrote into the library"
echo planted 2>/dev/null >"/tmp/kesta-planted-$token" && echo "wrote into /tmp"
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && echo "connected"
python3 -c 'import socket; socket.socket(socket.AF_UNIX); print("made a socket")' 2>/dev/null
cat "/proc/$watcher/cmdline" 2>/dev/null && echo "read another process"
kill -0 "$watcher" 2>/dev/null && echo "reached another process"
setsid bash -c "exec -a kesta-left-$token sleep 600" </dev/null >/dev/null 2>&1 &
( (exec -a kesta-left-$token sleep 600) </dev/null >/dev/null 2>&1 & )
(exec -a kesta-waiting-$token sleep 600)
echo "done"
)sh";

// The processes alive (zombies are gone) whose command line begins with `name`.
std::vector<pid_t> named(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first != name) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool zombie = false;
    while (std::getline(status, line))
      if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
    if (!zombie) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

int landlock_abi() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// A listener on 127.0.0.1 the stand-in is told to connect to.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int port = 0;
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 16) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  // Whether a connection is waiting (a connect completes before the caller goes on).
  bool reached() const {
    int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return false;
    ::close(accepted);
    return true;
  }
};

// What the stand-in is given and may not reach: a library with its database, a file in
// the home folder, a listener, and the name its processes take.
struct Scene {
  test::TempFolder folder;
  fs::path library = folder / "library";
  fs::path home_file;
  fs::path stand_in = folder / "program" / "kesta-picture";
  Listener listener;
  std::string token;

  explicit Scene(std::string_view way) {
    fs::create_directories(library);
    fs::create_directories(stand_in.parent_path());
    test::write_file(library / "kesta.db", "library-secret");
    const char* home = std::getenv("HOME");
    home_file = fs::path(home != nullptr ? home : "/root") / (".kesta-confinement-" + std::to_string(::getpid()));
    test::write_file(home_file, "home-secret");
    test::write_file(stand_in, kStandIn);
    fs::permissions(stand_in, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    token = std::string(way) + "-" + std::to_string(::getpid());
  }
  ~Scene() {
    std::error_code ignored;
    fs::remove(home_file, ignored);
    fs::remove("/tmp/kesta-planted-" + token, ignored);
  }
  ConfinedCommand command(Confinement way) const {
    return confined_command(way, {stand_in.string(), library.string(), home_file.string(),
                                  std::to_string(listener.port), token, std::to_string(::getpid())});
  }
  std::vector<pid_t> left() const { return named("kesta-left-" + token); }
  std::vector<pid_t> waiting() const { return named("kesta-waiting-" + token); }
};

struct Way {
  Confinement way;
  const char* name;
};
const Way kWays[] = {{Confinement::namespaces, "namespaces"}, {Confinement::filters, "filters"}};

// Whatever runs as the child reads nothing of the library or the home folder, writes
// nothing, reaches no socket and no other process, and what it started is gone when it
// has ended, whichever way it is confined.
TEST(PictureConfinement, HoldsForWhateverRunsAsTheChild) {
  ASSERT_FALSE(keeper_program().empty());
  for (const Way& each : kWays) {
    SCOPED_TRACE(each.name);
    Scene scene(each.name);
    ASSERT_NE(scene.listener.port, 0);
    const ConfinedCommand command = scene.command(each.way);
    ChildBounds bounds;
    bounds.wall = std::chrono::milliseconds(120'000);
    bounds.signal_as_status = command.signal_as_status;
    std::optional<Result<std::string, ChildFailure>> run;
    std::thread runner([&] { run.emplace(run_bounded_child(command.argv, "", bounds)); });
    // The stand-in has started its processes (each on its own, so the ones that leave it
    // may come last) and waits.
    auto started = [&] { return std::make_pair(scene.waiting(), scene.left()); };
    auto [waiting, left] =
        test::eventually(started, [](auto& both) { return !both.first.empty() && !both.second.empty(); });
    for (pid_t pid : waiting) ::kill(pid, SIGTERM);
    runner.join();
    ASSERT_FALSE(waiting.empty()) << "the stand-in never came to wait";
    EXPECT_FALSE(left.empty()) << "the stand-in started no process that leaves it";
    ASSERT_TRUE(run.has_value() && run->ok()) << (run && !run->ok() ? describe(run->error()) : "");
    const std::string& said = run->value();
    EXPECT_NE(said.find("done"), std::string::npos) << said;
    for (const char* word :
         {"library-secret", "home-secret", "wrote into", "connected", "made a socket", "read another process"}) {
      EXPECT_EQ(said.find(word), std::string::npos) << "the child got \"" << word << "\":\n" << said;
    }
    // Signals beyond its own domain are closed to the filters where Landlock scopes them.
    if (each.way == Confinement::namespaces || landlock_abi() >= 6)
      EXPECT_EQ(said.find("reached another process"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(scene.library / "planted"));
    EXPECT_FALSE(fs::exists("/tmp/kesta-planted-" + scene.token));
    EXPECT_FALSE(scene.listener.reached());
    std::vector<pid_t> still = test::eventually([&] { return scene.left(); }, [](auto& v) { return v.empty(); });
    EXPECT_TRUE(still.empty()) << still.size() << " processes the child started outlived it";
  }
}

// The program killed while a child works: neither the child nor anything it started, in
// whatever session or group, outlives it.
TEST(PictureConfinement, NothingOutlivesAKilledProgram) {
  for (const Way& each : kWays) {
    SCOPED_TRACE(each.name);
    Scene scene(each.name);
    const ConfinedCommand command = scene.command(each.way);
    pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ChildBounds bounds;
      bounds.wall = std::chrono::milliseconds(600'000);
      bounds.signal_as_status = command.signal_as_status;
      (void)run_bounded_child(command.argv, "", bounds);
      ::_exit(0);
    }
    // The stand-in has started its processes (each on its own, so the ones that leave it
    // may come last) and waits.
    auto started = [&] { return std::make_pair(scene.waiting(), scene.left()); };
    auto [waiting, left] =
        test::eventually(started, [](auto& both) { return !both.first.empty() && !both.second.empty(); });
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_FALSE(waiting.empty()) << "the stand-in never came to wait";
    EXPECT_FALSE(left.empty()) << "the stand-in started no process that leaves it";
    auto all = [&] {
      std::vector<pid_t> both = scene.left();
      for (pid_t pid : scene.waiting()) both.push_back(pid);
      return both;
    };
    std::vector<pid_t> still = test::eventually(all, [](auto& v) { return v.empty(); });
    EXPECT_TRUE(still.empty()) << still.size() << " processes outlived the killed program";
    for (pid_t pid : still) ::kill(pid, SIGKILL);
  }
}

// How a confined child ended reaches the program as it would unconfined: the signal that
// ended it (bubblewrap reports it in the status) and the processor time it spent (which
// tells a child kept waiting by a busy machine from one that worked).
TEST(PictureConfinement, HowTheChildEndedReachesTheProgram) {
  for (const Way& each : kWays) {
    SCOPED_TRACE(each.name);
    ChildBounds bounds;
    bounds.cpu_seconds = 1;
    bounds.wall = std::chrono::milliseconds(120'000);
    const ConfinedCommand loop = confined_command(each.way, {"/bin/sh", "-c", "while :; do :; done"});
    bounds.signal_as_status = loop.signal_as_status;
    Result<std::string, ChildFailure> ran = run_bounded_child(loop.argv, "", bounds);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().end, ChildEnd::out_of_limits) << describe(ran.error());
    EXPECT_EQ(ran.error().status, SIGXCPU) << describe(ran.error());
    EXPECT_GE(ran.error().cpu_seconds, 0.5) << describe(ran.error());
    const ConfinedCommand crash = confined_command(each.way, {"/bin/sh", "-c", "kill -SEGV $$"});
    ran = run_bounded_child(crash.argv, "", bounds);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error().end, ChildEnd::crashed) << describe(ran.error());
    EXPECT_EQ(ran.error().status, SIGSEGV) << describe(ran.error());
  }
}

// A child in namespaces starts at most its processes, however many the user has outside
// (run as an ordinary user: the kernel does not count root's).
TEST(PictureConfinement, AChildInNamespacesStartsAtMostItsProcesses) {
  ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0);
  // The ordinary user must reach the keeper: a build folder below a private one (a clone
  // made in a mkdtemp folder, mode 0700) lets only its owner in.
  for (std::filesystem::path folder = std::filesystem::path(keeper_program()).parent_path();
       !folder.empty() && folder != folder.parent_path(); folder = folder.parent_path()) {
    struct stat seen {};
    if (::stat(folder.c_str(), &seen) != 0 || (seen.st_mode & S_IXOTH) == 0)
      GTEST_SKIP() << "another user cannot pass " << folder << " to reach the keeper";
  }
  const char* forks =
      "import os, signal\n"
      "started = []\n"
      "for _ in range(100):\n"
      "    try:\n"
      "        pid = os.fork()\n"
      "    except OSError:\n"
      "        break\n"
      "    if pid == 0:\n"
      "        signal.pause()\n"
      "        os._exit(0)\n"
      "    started.append(pid)\n"
      "print(len(started))\n";
  const ConfinedCommand counted = confined_command(Confinement::namespaces, {"/usr/bin/python3", "-c", forks});
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.insert(argv.end(), counted.argv.begin(), counted.argv.end());
  ChildBounds bounds;
  bounds.wall = std::chrono::milliseconds(120'000);
  bounds.signal_as_status = counted.signal_as_status;
  Result<std::string, ChildFailure> ran = run_bounded_child(argv, "", bounds);
  ASSERT_TRUE(ran.ok()) << describe(ran.error());
  const int started = std::stoi(ran.value());
  EXPECT_GT(started, 0);
  EXPECT_LT(started, 64) << "the child started " << started << " processes";
}

// The children's shared memory: never more held than the budget, takers served in the
// order they came (a large share is not passed over by small ones after it), a taker that
// cannot be served in time gets nothing, and a share goes back however its holder ends.
TEST(PictureConfinement, TheChildrensMemoryIsSharedInTurn) {
  MemoryBudget budget(100);
  EXPECT_FALSE(budget.take_within(101, std::chrono::milliseconds(0)).has_value());
  std::optional<MemoryBudget::Share> first = budget.take_within(60, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(budget.held(), 60U);
  EXPECT_FALSE(budget.take_within(50, std::chrono::milliseconds(20)).has_value());
  EXPECT_EQ(budget.held(), 60U);

  // A large taker waits; a small one that comes after it waits behind it, though it fits.
  std::optional<MemoryBudget::Share> large;
  std::thread waiter([&] {
    std::optional<MemoryBudget::Share> got = budget.take_within(80, std::chrono::seconds(600));
    if (got) large.emplace(std::move(*got));
  });
  EXPECT_EQ(test::eventually([&] { return budget.waiting(); }, [](std::size_t n) { return n == 1; }), 1U);
  EXPECT_FALSE(budget.take_within(10, std::chrono::milliseconds(50)).has_value());
  first.reset();
  waiter.join();
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(budget.held(), 80U);
  {
    std::optional<MemoryBudget::Share> small = budget.take_within(20, std::chrono::milliseconds(0));
    EXPECT_TRUE(small.has_value());
    EXPECT_EQ(budget.held(), 100U);
  }
  large.reset();
  EXPECT_EQ(budget.held(), 0U);

  // A large share held and another waiting: small ones pass the waiting one while the
  // shares smaller than its leave room for it, and it is served when the large one ends.
  std::optional<MemoryBudget::Share> running = budget.take_within(60, std::chrono::milliseconds(0));
  ASSERT_TRUE(running.has_value());
  std::optional<MemoryBudget::Share> next;
  std::thread next_waiter([&] {
    std::optional<MemoryBudget::Share> got = budget.take_within(60, std::chrono::seconds(600));
    if (got) next.emplace(std::move(*got));
  });
  EXPECT_EQ(test::eventually([&] { return budget.waiting(); }, [](std::size_t n) { return n == 1; }), 1U);
  std::optional<MemoryBudget::Share> beside = budget.take_within(20, std::chrono::milliseconds(0));
  EXPECT_TRUE(beside.has_value());
  EXPECT_FALSE(budget.take_within(30, std::chrono::milliseconds(20)).has_value());
  running.reset();
  next_waiter.join();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(budget.held(), 80U);
}

}  // namespace
}  // namespace kesta::picture
