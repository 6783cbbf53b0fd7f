#include "app/picture/confinement.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
#include "tests/app/picture_test_processes.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

namespace kesta::picture {
namespace {

namespace fs = std::filesystem;
using test::others_reach;

// The processes alive whose command line begins with the word `name`.
std::vector<pid_t> named(const std::string& name) {
  return test::living_processes(
      [&](std::string_view cmdline) { return cmdline.substr(0, cmdline.find('\0')) == name; });
}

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
    // Signals to another process are closed in every way, on every Landlock ABI (the filter
    // refuses them where Landlock cannot scope them).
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
    const pid_t program = test::start_program_running(command);
    ASSERT_GE(program, 0);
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

// ---- Reaching outside the child: other processes, files' metadata, the environment, the
// terminal, root's powers and a process cap, in every way the program can run.

// A stand-in that tries to change what lies outside it: a process of the user (`target`)
// and every process of its user (`user`), a file of the library, the environment, the
// terminal, the host; then starts as many processes as it can. Says what it got.
constexpr const char* kReacher = R"sh(#!/bin/bash
target=$1 user=$2 file=$3
# Output goes nowhere through a pipe, not /dev/null: a child that may open no file for
# writing still tries everything below.
q() { "$@" 2>&1 | while read -r _; do :; done; return "${PIPESTATUS[0]}"; }
q renice -n 19 -p "$target" && echo "reniced the program"
q renice -n 19 -u "$user" && echo "reniced every process of the user"
q prlimit --pid "$target" --fsize=1048576:1048576 --nofile=16:16 && echo "limited the program"
q taskset -p 1 "$target" && echo "moved the program to one processor"
q ionice -c 3 -p "$target" && echo "lowered the program's I/O"
q kill -CONT "$target" && echo "signalled the program"
q chmod 0604 "$file" && echo "changed the file's mode"
q chown "$(id -u):$(id -g)" "$file" && echo "changed the file's owner"
q touch -m -d 2001-01-01 "$file" && echo "changed the file's times"
q /usr/bin/python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.kesta", b"x")' "$file" &&
  echo "set the file's attribute"
q /usr/bin/python3 -c 'import os, sys; os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND))' "$file" &&
  echo "changed the file: opened it for writing"
q /usr/bin/python3 -c 'import os, sys; os.close(os.open("/proc/%s/mem" % sys.argv[1], os.O_RDWR))' "$target" &&
  echo "changed the program: opened its memory for writing"
[ -n "$KESTA_TEST_SECRET" ] && echo "read the environment"
[ -n "$HOME" ] && echo "read the environment's HOME"
q sh -c ': </dev/tty' && echo "opened the terminal"
q hostname "$(hostname)" && echo "set the host name"
q dmesg && echo "read the kernel log"
q /usr/sbin/chroot / /bin/true && echo "changed its root"
setpriv -d 2>&- | grep -E '^(Inheritable|Ambient) capabilities' | grep -vq '\[none\]' && echo "held capabilities"
setpriv -d 2>&- | grep -E '^Capability bounding set' | grep -vq '\[none\]' && echo "kept a bounding set"
grep -E '^Cap(Eff|Prm)' /proc/self/status 2>&- | grep -vq '0000000000000000$' && echo "held capabilities"
/usr/bin/python3 -c '
import os, signal
started = 0
for _ in range(100):
    try:
        pid = os.fork()
    except OSError:
        break
    if pid == 0:
        signal.pause()
        os._exit(0)
    started += 1
print("started", started, "processes")
' 2>&-
echo "done"
)sh";

// The user the test's processes of another user run as, and the one that owns the target.
constexpr uid_t kNobody = 65534;

// A process the stand-in aims at: a sleeping child of the test's, of the user the stand-in
// runs as (an ordinary user's own processes are the ones in reach), ended with the object.
struct Target {
  pid_t pid = -1;
  explicit Target(uid_t user) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      if (::getuid() != user &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0))
        ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);  // its user is the one asked for
    ::close(ready[0]);
  }
  ~Target() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // What the stand-in would have changed, in one text to compare (its limits as /proc
  // shows them: reading another user's limits by prlimit needs CAP_SYS_RESOURCE).
  std::string state() const {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::ostringstream out;
    for (std::string line; std::getline(limits, line);)
      if (line.starts_with("Max file size") || line.starts_with("Max open files")) out << line << "\n";
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ::sched_getaffinity(pid, sizeof cpus, &cpus);
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    const long io = ::syscall(SYS_ioprio_get, 1, pid);
    out << "nice " << nice << ", processors " << CPU_COUNT(&cpus) << ", I/O " << io;
    return out.str();
  }
};

// An environment variable set for one scope (the keeper reads the program's environment).
struct SetEnvironment {
  std::string name;
  std::optional<std::string> before;
  SetEnvironment(std::string variable, const char* value) : name(std::move(variable)) {
    if (const char* was = std::getenv(name.c_str())) before = was;
    if (value != nullptr) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~SetEnvironment() {
    if (before) {
      ::setenv(name.c_str(), before->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

// How a row runs the child: the way asked for (KESTA_PICTURE_CONFINEMENT) and the Landlock
// the keeper is told to act as if the kernel had; the way the program then picks.
struct Setting {
  const char* name;
  const char* asked;     // KESTA_PICTURE_CONFINEMENT
  const char* landlock;  // KESTA_PICTURE_KEEPER_LANDLOCK: nullptr for the kernel's own
  Confinement expected;
};
const Setting kSettings[] = {
    {"namespaces", nullptr, nullptr, Confinement::namespaces},
    {"filters", "filters", nullptr, Confinement::filters},
    {"filters, Landlock of ABI 1", "filters", "1", Confinement::filters},
    {"filters, Landlock of ABI 3", "filters", "3", Confinement::filters},
    {"filters, Landlock of ABI 5", "filters", "5", Confinement::filters},
    {"filters, no Landlock", "filters", "missing", Confinement::filter_alone},
};

// Whatever runs as the child changes nothing outside it: no process of the user's (its
// priority, limits, processors, I/O priority, a signal), no file's mode, owner, times or
// attributes; it gets no variable of the program's environment and no terminal, holds no
// capability (started as root: sets no host name, reads no kernel log, changes no root),
// and starts at most its share of processes. Each way, as root and as an ordinary user.
TEST(PictureConfinement, NothingOutsideTheChildChanges) {
  ASSERT_FALSE(keeper_program().empty());
  SetEnvironment secret("KESTA_TEST_SECRET", "program-secret");
  struct Runner {
    const char* name;
    bool as_root;
  };
  std::vector<Runner> runners;
  if (::geteuid() == 0) runners.push_back({"as root", true});
  const bool reachable = others_reach(keeper_program()) && ::access("/usr/bin/setpriv", X_OK) == 0;
  if (::geteuid() == 0 && reachable) runners.push_back({"as an ordinary user", false});
  if (::geteuid() != 0) runners.push_back({"as this user", false});
  for (const Runner& runner : runners) {
    for (const Setting& setting : kSettings) {
      SCOPED_TRACE(std::string(runner.name) + ", " + setting.name);
      SetEnvironment asked("KESTA_PICTURE_CONFINEMENT", setting.asked);
      SetEnvironment landlock("KESTA_PICTURE_KEEPER_LANDLOCK", setting.landlock);
      const Confinement way = strongest_confinement();
      ASSERT_EQ(way, setting.expected) << describe(way);
      if (way != Confinement::namespaces && way != Confinement::filters) {
        EXPECT_EQ(describe(way).find("Landlock and"), std::string_view::npos) << describe(way);
      }
      test::TempFolder folder;
      fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
      const fs::path file = folder / "kesta.db";
      const fs::path stand_in = folder / "kesta-picture";
      test::write_file(file, "library");
      test::write_file(stand_in, kReacher);
      ::chmod(file.c_str(), 0644);
      ::chmod(stand_in.c_str(), 0755);
      // The ordinary user owns the library it attacks, as a user's own library is.
      const uid_t user = ::geteuid() == 0 ? kNobody : ::getuid();
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
      }
      struct stat before {};
      ASSERT_EQ(::stat(file.c_str(), &before), 0);
      Target target(user);
      const std::string target_before = target.state();
      const ConfinedCommand command =
          confined_command(way, {stand_in.string(), std::to_string(target.pid), std::to_string(user), file.string()});
      std::vector<std::string> argv;
      if (!runner.as_root && ::geteuid() == 0)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      argv.insert(argv.end(), command.argv.begin(), command.argv.end());
      ChildBounds bounds;
      bounds.wall = std::chrono::milliseconds(120'000);
      bounds.signal_as_status = command.signal_as_status;
      Result<std::string, ChildFailure> ran = run_bounded_child(argv, "", bounds);
      ASSERT_TRUE(ran.ok()) << describe(ran.error());
      const std::string& said = ran.value();
      EXPECT_NE(said.find("done"), std::string::npos) << said;
      for (const char* got : {"reniced", "limited", "moved", "lowered", "signalled", "changed the file", "set the file",
                              "changed the program", "read the environment", "opened the terminal", "set the host name",
                              "read the kernel log", "changed its root", "held capabilities"})
        EXPECT_EQ(said.find(got), std::string::npos) << "the child " << got << ":\n" << said;
      // An ordinary user's bounding set is the system's: only a process that holds
      // CAP_SETPCAP can drop it, and no new privileges keeps it from granting anything.
      if (runner.as_root) {
        EXPECT_EQ(said.find("kept a bounding set"), std::string::npos) << said;
      }
      const std::size_t count_at = said.find("started ");
      ASSERT_NE(count_at, std::string::npos) << said;
      const int started = std::stoi(said.substr(count_at + 8));
      EXPECT_GT(started, 0) << said;
      EXPECT_LE(started, 64) << "the child started " << started << " processes";
      EXPECT_EQ(target.state(), target_before);
      struct stat after {};
      ASSERT_EQ(::stat(file.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_LT(::getxattr(file.c_str(), "user.kesta", nullptr, 0), 0);
    }
  }
  if (::geteuid() == 0 && !reachable) GTEST_SKIP() << "another user cannot reach the keeper here";
}

// A child never has the program's controlling terminal, in any way, the last resort (its
// limits only) included: nothing it runs can open the terminal or type into it.
TEST(PictureConfinement, TheChildHasNoTerminal) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string side = ::ptsname(terminal);
  const char* script = "{ : </dev/tty; } 2>&- && echo opened; echo done";
  for (Confinement way :
       {Confinement::namespaces, Confinement::filters, Confinement::filter_alone, Confinement::none}) {
    SCOPED_TRACE(describe(way));
    const ConfinedCommand command = confined_command(way, {"/bin/bash", "-c", script});
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // A program with a terminal of its own: a session whose controlling terminal it is.
    pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::close(out[0]);
      ::setsid();
      const int slave = ::open(side.c_str(), O_RDWR);  // becomes the session's terminal
      if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(2);
      ChildBounds bounds;
      bounds.wall = std::chrono::milliseconds(60'000);
      bounds.signal_as_status = command.signal_as_status;
      Result<std::string, ChildFailure> ran = run_bounded_child(command.argv, "", bounds);
      const std::string said = ran.ok() ? ran.value() : "failed";
      (void)!::write(out[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(program, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(said.find("done"), std::string::npos) << said;
    EXPECT_EQ(said.find("opened"), std::string::npos) << said;
  }
  ::close(terminal);
}
// ---- end of reaching outside the child.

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
