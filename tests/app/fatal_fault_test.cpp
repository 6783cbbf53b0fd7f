// A fault that escapes the program's code outside any command ends the process with one
// line on standard error and exit code 101, whether it escapes the whole run, a callback
// the window system's C code calls, or a thread of the program's own.
#include "app/platform/fatal_fault.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace kesta::platform {
namespace {

using ::testing::ExitedWithCode;

gboolean throwing_idle(gpointer) { throw std::runtime_error("the cover cache\nis gone"); }

void throw_from_thread() {
  std::thread([] { throw std::logic_error("a loop lost its state"); }).join();
}

TEST(FatalFaultDeathTest, AFaultOutsideACommandEndsTheProgramWith101AndOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(guard_main([] { throw std::runtime_error("the window host is gone"); }), ExitedWithCode(101),
              "^Kesta failed fatally: the window host is gone\n$");
  // Through the main loop's C frames: caught before it unwinds into them.
  EXPECT_EXIT(
      {
        g_idle_add(Guarded<throwing_idle>::call, nullptr);
        g_main_context_iteration(nullptr, TRUE);
      },
      ExitedWithCode(101), "^a window callback failed fatally: the cover cache is gone\n$");
  EXPECT_EXIT(guard_main([] { throw_from_thread(); }), ExitedWithCode(101),
              "^Kesta failed fatally: a loop lost its state\n$");
  EXPECT_EXIT(guard_main([] { throw 7; }), ExitedWithCode(101),
              "^Kesta failed fatally: an exception of an unknown kind\n$");
}

}  // namespace
}  // namespace kesta::platform
