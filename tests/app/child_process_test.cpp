// Starting the system's own programs: what reaches them of this program, and how their
// ends read.
#include "app/platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both ways of starting a program are tried with the same extra handle open: `run_program` answers
// by its exit status, `start_program` through a file.
TEST(ChildProcess, OnlyTheStandardHandlesReachTheProgram) {
  test::TempFolder temp;
  // As a library of the program might open one: without close-on-exec.
  int open_everywhere = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open_everywhere, 0);
  const std::string held = "/proc/self/fd/" + std::to_string(open_everywhere);
  // Exits with 0 only if the extra handle is absent and standard error is present, so closing
  // everything would fail too.
  auto waited = run_program({"sh", "-c", "test ! -e " + held + " && test -e /proc/self/fd/2"});
  // Written under another name and then moved into place, so once this path exists its content is
  // complete.
  const fs::path record = temp / "started.txt";
  auto started = start_program({"sh", "-c",
                                "test -e " + held + "; echo $? > '" + record.string() + ".part' && mv '" +
                                    record.string() + ".part' '" + record.string() + "'"});
  ::close(open_everywhere);
  ASSERT_TRUE(waited.ok()) << waited.error();
  EXPECT_EQ(waited.value(), 0);
  ASSERT_TRUE(started.ok()) << started.error();
  // `start_program` returns without the script's result, so the test waits for the file to appear.
  test::eventually([&] { return fs::exists(record); }, [](bool there) { return there; });
  EXPECT_EQ(test::read_file(record), "1\n");  // `test -e` found nothing
}

// A non-zero exit is still a value, here 3. Death by a signal and a failed start are errors that
// name the program as it was given.
TEST(ChildProcess, HowTheEndsRead) {
  EXPECT_EQ(run_program({"sh", "-c", "exit 3"}).value(), 3);
  EXPECT_EQ(run_program({"sh", "-c", "kill -9 $$"}).error(), "sh was killed by signal 9");
  EXPECT_EQ(run_program({"/nonexistent/tool"}).error(),
            "/nonexistent/tool could not be started: No such file or directory (os error 2)");
  EXPECT_EQ(start_program({"/nonexistent/tool"}).error(),
            "/nonexistent/tool could not be started: No such file or directory (os error 2)");
  // Here the error is the bare error number, not a sentence.
  EXPECT_EQ(start_detached({"/nonexistent/tool"}).error(), ENOENT);
  // An empty list has no program name to report, so it gets a sentence of its own.
  EXPECT_EQ(run_program({}).error(), "no program to start");
}

}  // namespace
}  // namespace kesta::platform
