// What a drawing child writes counts against its bounds, whichever way it is confined, and
// nothing a child's start leaves outlives the program, whatever moment the program dies in.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/picture/bounded_child.h"
#include "app/picture/confinement.h"
#include "app/picture/picture_maker.h"
#include "tests/app/picture_test_processes.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace kesta::picture {
namespace {

namespace fs = std::filesystem;
using test::others_reach;

// The processes alive whose command line holds `text` anywhere.
std::vector<pid_t> holding(const std::string& text) {
  return test::living_processes([&](std::string_view cmdline) { return cmdline.find(text) != std::string_view::npos; });
}

// A stand-in for a drawing child taken over by a cover: it writes 200 MB into a place (a
// folder, a memfd or SysV shared memory), says on its output how far it got, and then
// holds what it wrote while a process of its named kesta-waiting-TOKEN waits, until the
// test ends that one.
constexpr const char* kWriter = R"py(#!/usr/bin/python3
import ctypes, os, sys
place, token, key = sys.argv[1], sys.argv[2], int(sys.argv[3])
size = 200 << 20
chunk = b"k" * (1 << 20)
def fill(fd):
    written = 0
    try:
        while written < size:
            written += os.write(fd, chunk)
    except OSError as error:
        return written, error.errno
    return written, 0
written, refused = 0, 0
try:
    if place == "memfd":
        fd = os.memfd_create("kesta-fill", 0)
        os.set_inheritable(fd, True)
        written, refused = fill(fd)
    elif place == "sysv":
        libc = ctypes.CDLL(None, use_errno=True)
        libc.shmat.restype = ctypes.c_void_p
        segment = libc.shmget(key, size, 0o1000 | 0o600)
        if segment < 0:
            refused = ctypes.get_errno()
        else:
            address = libc.shmat(segment, None, 0)
            if address in (None, ctypes.c_void_p(-1).value):
                refused = ctypes.get_errno()
            else:
                ctypes.memset(address, 1, size)
                written = size
    else:
        os.makedirs(place, exist_ok=True)
        fd = os.open(os.path.join(place, "kesta-fill-" + token), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        written, refused = fill(fd)
        os.close(fd)
except OSError as error:
    refused = error.errno
print("wrote", written, "refused", refused, flush=True)
waiting = os.fork()
if waiting == 0:
    os.execv("/usr/bin/sleep", ["kesta-waiting-" + token, "600"])
os.waitpid(waiting, 0)
)py";

// The machine's shared memory (tmpfs files, memfds, SysV segments), in bytes.
std::int64_t machine_shmem() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::int64_t kilobytes = 0;
  while (meminfo >> name >> kilobytes) {
    if (name == "Shmem:") return kilobytes * 1024;
    meminfo.ignore(256, '\n');
  }
  return 0;
}

std::int64_t dev_shm_used() {
  struct statvfs seen {};
  if (::statvfs("/dev/shm", &seen) != 0) return 0;
  return static_cast<std::int64_t>(seen.f_blocks - seen.f_bfree) * static_cast<std::int64_t>(seen.f_frsize);
}

// Whether the host's IPC namespace holds a SysV segment of `key`.
bool segment_left(key_t key) {
  std::ifstream listed("/proc/sysvipc/shm");
  std::string line;
  std::getline(listed, line);  // the heading
  while (std::getline(listed, line)) {
    std::istringstream fields(line);
    long long seen = 0;
    if (fields >> seen && seen == key) return true;
  }
  return false;
}

void remove_segment(key_t key) {
  int id = ::shmget(key, 0, 0);
  if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
}

struct Way {
  Confinement way;
  const char* name;
};
const Way kWays[] = {{Confinement::namespaces, "namespaces"}, {Confinement::filters, "filters"}};

// Who the child runs as: the program's user (root here) and an ordinary one.
struct User {
  const char* name;
  std::vector<std::string> before;  // what the confined command is run under
};

std::vector<User> users(const fs::path& program) {
  std::vector<User> all = {{"the program's user", {}}};
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0 && others_reach(keeper_program()) &&
      others_reach(program))
    all.push_back({"an ordinary user", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
  return all;
}

// The stand-in, where every user may run it.
struct Writer {
  test::TempFolder folder;
  fs::path program = folder / "program" / "kesta-picture";
  Writer() {
    fs::create_directories(program.parent_path());
    test::write_file(program, kWriter);
    for (const fs::path& each : {folder.path(), program.parent_path(), program})
      fs::permissions(each, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
};

// Whatever a confined child writes into its root, /run, /tmp, a memfd or SysV shared memory
// is refused, in every way and as every user: the machine's shared memory does not grow
// while it holds what it wrote, and no SysV segment stays after it.
TEST(PictureWrites, NoPlaceHoldsWhatAConfinedChildWrites) {
  ASSERT_FALSE(keeper_program().empty());
  Writer writer;
  const char* places[] = {"/", "/run", "/tmp", "memfd", "sysv"};
  const std::int64_t few = std::int64_t{16} << 20;
  for (const User& user : users(writer.program)) {
    for (const Way& each : kWays) {
      for (const char* place : places) {
        SCOPED_TRACE(std::string(user.name) + ", " + each.name + ", into " + place);
        const std::string token = std::string(each.name) + "-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        const key_t key = static_cast<key_t>(0x4b450000 + (::getpid() & 0xffff));
        remove_segment(key);
        const ConfinedCommand confined =
            confined_command(each.way, {writer.program.string(), place, token, std::to_string(key)});
        std::vector<std::string> argv = user.before;
        argv.insert(argv.end(), confined.argv.begin(), confined.argv.end());
        ChildBounds bounds = picture_bounds();
        bounds.wall = std::chrono::milliseconds(120'000);
        bounds.signal_as_status = confined.signal_as_status;
        const std::int64_t shmem_before = machine_shmem();
        const std::int64_t dev_shm_before = dev_shm_used();
        std::optional<Result<std::string, ChildFailure>> run;
        std::atomic<bool> ran{false};
        std::thread runner([&] {
          run.emplace(run_bounded_child(argv, "", bounds));
          ran = true;
        });
        // The stand-in holds what it wrote (or was ended for it).
        std::vector<pid_t> waiting =
            test::eventually([&] { return holding("kesta-waiting-" + token); },
                             [&](auto& v) { return !v.empty() || ran.load(); }, std::chrono::seconds(60));
        const std::int64_t shmem_grew = machine_shmem() - shmem_before;
        const std::int64_t dev_shm_grew = dev_shm_used() - dev_shm_before;
        for (pid_t pid : waiting) ::kill(pid, SIGTERM);
        runner.join();
        const bool left = segment_left(key);
        remove_segment(key);
        EXPECT_LT(shmem_grew, few) << "the machine's shared memory grew by " << (shmem_grew >> 20) << " MB";
        EXPECT_LT(dev_shm_grew, few) << "/dev/shm grew by " << (dev_shm_grew >> 20) << " MB";
        EXPECT_FALSE(left) << "a SysV segment outlived the child";
        ASSERT_TRUE(run.has_value());
        // Refused: the stand-in says so and goes on; bounded: ended as past its memory.
        if (run->ok()) {
          EXPECT_NE(run->value().find("refused"), std::string::npos) << run->value();
          EXPECT_EQ(run->value().find("refused 0"), std::string::npos) << run->value();
        } else {
          EXPECT_EQ(run->error().end, ChildEnd::over_file_size) << describe(run->error());
        }
      }
    }
  }
}

// A child that writes a file past its file-size limit, where its confinement leaves it a
// place (none here: a folder of the test's), is ended by the kernel and judged as a child
// past its memory: the cover's own, on a busy machine as on a quiet one, never damaged.
TEST(PictureWrites, AChildThatWritesPastItsLimitIsJudgedAsPastItsMemory) {
  test::TempFolder folder;
  const fs::path file = folder / "kesta-fill";
  const ConfinedCommand command =
      confined_command(Confinement::none, {"/bin/sh", "-c", "exec head -c 209715200 /dev/zero >\"$0\"", file.string()});
  ChildBounds bounds = picture_bounds();
  bounds.wall = std::chrono::milliseconds(120'000);
  bounds.signal_as_status = command.signal_as_status;
  Result<std::string, ChildFailure> ran = run_bounded_child(command.argv, "", bounds);
  ASSERT_FALSE(ran.ok()) << ran.value();
  EXPECT_EQ(ran.error().end, ChildEnd::over_file_size) << describe(ran.error());
  EXPECT_LE(fs::file_size(file), kPictureFileSize);
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "a quiet machine" : "a busy machine");
    const PictureFailure judged = judge_child_end(ran.error(), quiet);
    EXPECT_EQ(judged, judge_child_end(ChildFailure{ChildEnd::crashed, SIGABRT}, quiet));
    EXPECT_EQ(judged, PictureFailure::out_of_bounds);
    EXPECT_TRUE(is_the_covers_own(judged));
  }
}

// As root inside bubblewrap the child owns the device nodes bound from the host: changing
// their mode, owner or times is refused (each asked for what they are already, so nothing
// changes where it passes).
TEST(PictureWrites, TheHostsDevicesKeepTheirModes) {
  ASSERT_FALSE(keeper_program().empty());
  struct stat before {};
  ASSERT_EQ(::stat("/dev/null", &before), 0);
  const std::string same_mode = std::to_string(before.st_mode & 07777);
  const std::string same_owner = std::to_string(before.st_uid) + ":" + std::to_string(before.st_gid);
  const char* script =
      "chmod $(printf %o $0) /dev/null 2>/dev/null && echo changed-mode;"
      "chown $1 /dev/null 2>/dev/null && echo changed-owner;"
      "touch -c /dev/null 2>/dev/null && echo changed-times;"
      "echo done";
  for (const Way& each : kWays) {
    SCOPED_TRACE(each.name);
    const ConfinedCommand command = confined_command(each.way, {"/bin/sh", "-c", script, same_mode, same_owner});
    ChildBounds bounds;
    bounds.wall = std::chrono::milliseconds(120'000);
    bounds.signal_as_status = command.signal_as_status;
    Result<std::string, ChildFailure> ran = run_bounded_child(command.argv, "", bounds);
    ASSERT_TRUE(ran.ok()) << describe(ran.error());
    EXPECT_NE(ran.value().find("done"), std::string::npos) << ran.value();
    EXPECT_EQ(ran.value().find("changed"), std::string::npos) << ran.value();
  }
  struct stat after {};
  ASSERT_EQ(::stat("/dev/null", &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

// The program killed at every moment of a child's start, bubblewrap's set-up included: no
// process of that start is left, in either way.
TEST(PictureWrites, NothingOfAStartOutlivesAKilledProgram) {
  ASSERT_FALSE(keeper_program().empty());
  for (const Way& each : kWays) {
    SCOPED_TRACE(each.name);
    const std::string token = std::string("kesta-start-") + each.name + "-" + std::to_string(::getpid());
    const ConfinedCommand command =
        confined_command(each.way, {"/bin/bash", "-c", "exec -a \"$0\" /usr/bin/sleep 600", token});
    // Kills spread over the first 30 ms of a start, every 120 µs: set-up takes a few.
    for (int at = 0; at < 250; ++at) {
      const pid_t program = test::start_program_running(command);
      ASSERT_GE(program, 0);
      ::usleep(static_cast<useconds_t>(at * 120));
      ::kill(program, SIGKILL);
      ::waitpid(program, nullptr, 0);
    }
    std::vector<pid_t> still = test::eventually([&] { return holding(token); }, [](auto& v) { return v.empty(); });
    EXPECT_TRUE(still.empty()) << still.size() << " processes of a start outlived the killed program";
    for (pid_t pid : still) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace kesta::picture
