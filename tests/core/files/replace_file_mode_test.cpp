// The mode of files written through a temporary file, and that writing one leaves the
// process's file-creation mask alone while other threads create files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/files/replace_file.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

mode_t current_mask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(ReplaceFile, WrittenFilesTakeTheUsualModeAndOtherThreadsKeepTheMask) {
  test::TempFolder temp;
  // Read while this test is the only thread that touches the mask.
  const mode_t mask = current_mask();
  const mode_t expected = 0666 & ~mask;
  ASSERT_NE(expected, 0666) << "the test needs a mask that takes some bits away";

  ASSERT_TRUE(write_file_replacing(temp / "first.txt", "one").ok());
  EXPECT_EQ(mode_of(temp / "first.txt"), expected);
  ASSERT_TRUE(write_file_replacing(temp / "first.txt", "two").ok());
  EXPECT_EQ(mode_of(temp / "first.txt"), expected);

  // One thread writes through temporary files without pause while this one creates
  // files of its own; every one of them must get the mode the mask gives.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) (void)write_file_replacing(temp / "busy.txt", "bytes");
  });
  int created = 0;
  int wrong = 0;
  mode_t seen = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < end && wrong == 0) {
    fs::path path = temp / ("mine-" + std::to_string(created++));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ::fstat(fd, &info);
    ::close(fd);
    ::unlink(path.c_str());
    if ((info.st_mode & 07777) != expected) {
      ++wrong;
      seen = info.st_mode & 07777;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(wrong, 0) << "a file made while another thread wrote got mode 0" << std::oct << seen << " of " << created;
  EXPECT_EQ(current_mask(), mask);
}

}  // namespace
}  // namespace kesta
