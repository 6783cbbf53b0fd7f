/*
 * Checks the reading of a Linux /proc stat line at two levels. Fixed texts go straight to
 * parse_process_stat, which must find the fields around a name holding blanks and parentheses, and
 * refuse a text it can't read up to a complete start time. Then live processes, a forked child and
 * the test itself, go through read_process_stat and process_age with a buffer the caller supplies.
 * The child's start is checked against two readings of the boot clock, and the child is then
 * followed from running to zombie to gone.
 */
#include "core/base/process_stat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace kesta {
namespace {

// A line of this machine's own /proc/self/stat: start time 43024, virtual size 3133440.
constexpr std::string_view kPlain =
    "20905 (cat) R 20903 20903 9782 0 -1 4194304 99 0 0 0 0 0 0 0 20 0 1 0 43024 3133440 413 "
    "18446744073709551615 94345195765760 94345195785641 140723285925136 0 0 0 0 0 0 0 0 0 17 5 0 0 0 0 0\n";

// In the second case a parser stopping at the first closing parenthesis would read name "a" and
// parent 1; counting from the last one gives parent 12.
TEST(ProcessStat, FieldsAreCountedFromTheNamesLastParenthesis) {
  struct Case {
    const char* shows;
    std::string text;
    pid_t pid;
    std::string_view name;
    char state;
    pid_t parent;
    unsigned long flags;
    unsigned long long started;
  };
  // Begins at the flags, the ninth field, so each case writes just the eight before it; the start
  // time 43024 is then the 22nd.
  const std::string tail = " 4194304 99 0 0 0 0 0 0 0 20 0 1 0 43024 3133440 413 0\n";
  const Case cases[] = {
      {"a plain line", std::string(kPlain), 20905, "cat", 'R', 20903, 4194304, 43024},
      {"blanks and parentheses in the name", "77 (a) S 1 (b) ) S 12 12 12 0 -1" + tail, 77, "a) S 1 (b) ", 'S', 12,
       4194304, 43024},
      {"an empty name", "5 () Z 4 4 4 0 -1" + tail, 5, "", 'Z', 4, 4194304, 43024},
      {"a start time of many digits", "9 (x) D 1 1 1 0 -1 4 0 0 0 0 0 0 0 0 20 0 1 0 18446744073709551615 1 0\n", 9,
       "x", 'D', 1, 4, 18446744073709551615ull},
  };
  for (const Case& c : cases) {
    std::optional<ProcessStat> stat = parse_process_stat(c.text);
    ASSERT_TRUE(stat.has_value()) << c.shows;
    EXPECT_EQ(stat->pid, c.pid) << c.shows;
    EXPECT_EQ(stat->name, c.name) << c.shows;
    EXPECT_EQ(stat->state, c.state) << c.shows;
    EXPECT_EQ(stat->parent, c.parent) << c.shows;
    EXPECT_EQ(stat->flags, c.flags) << c.shows;
    EXPECT_EQ(stat->started, c.started) << c.shows;
  }
}

TEST(ProcessStat, TextsThatAreNoStatLineAreRefused) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"empty", ""},
      {"no name", "12 S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 6"},
      {"no pid", "(cat) R 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 6"},
      {"cut before the start time", "12 (cat) R 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0"},
      // A read cut inside the start time would read a smaller one.
      {"cut inside the start time", "12 (cat) R 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 43"},
      {"a parent that is no number", "12 (cat) R x 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 6"},
      {"a state of two letters", "12 (cat) RS 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 6"},
      {"a start time that is no number", "12 (cat) R 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5x 6"},
  };
  for (const auto& [shows, text] : cases) EXPECT_FALSE(parse_process_stat(text).has_value()) << shows;
}

// Start times in stat count from boot, so the clock must too: CLOCK_BOOTTIME also runs on while
// the machine is suspended.
double boot_seconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A child whose start lies between two readings of the boot clock, named with blanks and
// parentheses, read from its own /proc/<pid>/stat.
TEST(ProcessStat, ARealChildIsReadWithItsKnownStart) {
  const double before = boot_seconds();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child waits in pause() until it is killed, and _exit keeps it from ever running the rest
  // of the test program.
  if (child == 0) {
    prctl(PR_SET_NAME, "a) R 1 (b");
    pause();
    _exit(0);
  }
  const double after = boot_seconds();
  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  // The name is set by the child itself, a moment after it starts.
  std::optional<ProcessStat> stat;
  char buffer[512];
  // Up to 2000 tries a millisecond apart; if the name never shows, the checks below fail.
  for (int i = 0; i < 2000; ++i) {
    stat = read_process_stat(child, buffer);
    if (stat && stat->name == "a) R 1 (b") break;
    usleep(1000);
  }
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->pid, child);
  EXPECT_EQ(stat->name, "a) R 1 (b");
  EXPECT_EQ(stat->parent, getpid());
  EXPECT_FALSE(stat->ending());
  const double started = static_cast<double>(stat->started) * tick;
  // The start is kept in whole ticks, so it may read up to one tick early: at 100 ticks a second,
  // 0.01 s before the first reading.
  EXPECT_GE(started, before - tick);
  EXPECT_LE(started, after + tick);

  const double asked = boot_seconds();
  std::optional<double> age = process_age(child);
  const double answered = boot_seconds();
  ASSERT_TRUE(age.has_value());
  EXPECT_GE(*age, asked - after - tick);
  EXPECT_LE(*age, answered - before + tick);

  // Ended and not yet reaped, it is ending; reaped, it is gone.
  kill(child, SIGKILL);
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the child unreaped; without it the stat entry would be
  // gone before the zombie is read.
  waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  stat = read_process_stat(child, buffer);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->state, 'Z');
  EXPECT_TRUE(stat->ending());
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(read_process_stat(child, buffer).has_value());
  EXPECT_FALSE(process_age(child).has_value());
}

TEST(ProcessStat, ABufferTooSmallForTheStartTimeReadsNothing) {
  // Twenty-two fields with blanks between them need at least 43 bytes, so 24 can't reach the start
  // time.
  char small[24];
  EXPECT_FALSE(read_process_stat(getpid(), small).has_value());
  char enough[512];
  std::optional<ProcessStat> own = read_process_stat(getpid(), enough);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->pid, getpid());
  EXPECT_EQ(own->parent, getppid());
}

}  // namespace
}  // namespace kesta
