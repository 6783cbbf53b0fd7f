/*
 * Forks a child that mounts a tmpfs only it can see, runs the test's work there and passes the
 * outcome back as an exit status. The mount belongs to the child's namespace and goes with it, so
 * the parent has nothing to unmount.
 */
#include "tests/support/small_disk.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kesta::test {

namespace {

std::uint64_t free_bytes(const std::filesystem::path& folder) {
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) != 0) return 0;
  return std::uint64_t{space.f_bavail} * space.f_frsize;
}

}  // namespace

int on_small_disk(const std::filesystem::path& at, const char* size, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    // A privileged process gets its mount namespace directly; otherwise a new user namespace gives
    // the child the rights it needs over its own mounts.
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoPrivateDisk);
    // This must come before the tmpfs: while mounts are still shared, the new one could spread
    // back to the parent's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoPrivateDisk);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) ::_exit(kNoPrivateDisk);
    // Only what `work` adds counts: the child inherits the test's earlier results.
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result.total_part_count();
    work();
    bool failed = false;
    for (int i = before; i < result.total_part_count(); ++i) failed = failed || result.GetTestPartResult(i).failed();
    ::_exit(failed ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Flushing after each block lets the next free_bytes call see it; a failed write ends the loop
// too.
void fill_disk(const std::filesystem::path& filler, std::uint64_t left) {
  std::ofstream out(filler, std::ios::binary);
  const std::string block(4096, 'f');
  while (free_bytes(filler.parent_path()) > left + block.size() && out.write(block.data(), block.size())) out.flush();
}

}  // namespace kesta::test
