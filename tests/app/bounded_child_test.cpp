#include "app/picture/bounded_child.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/picture/picture_maker.h"
#include "app/picture/newest_first.h"
#include "app/picture/picture_turns.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/support/tool_run.h"

namespace kesta::picture {
namespace {

// Each bound ends a child that would go on: its CPU time, its address space, the
// wall-clock time and the size of its output. The answer is the state it ended in.
TEST(BoundedChild, EachBoundEndsTheChild) {
  ChildBounds tight;
  tight.cpu_seconds = 1;
  tight.wall = std::chrono::milliseconds(60'000);
  tight.address_space = std::size_t{256} << 20;
  tight.output_limit = std::size_t{1} << 20;
  ChildBounds short_wall = tight;
  short_wall.wall = std::chrono::milliseconds(300);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    ChildBounds bounds;
    ChildEnd end;
    int status;
  };
  const Case cases[] = {
      {"a loop without end", {"/bin/sh", "-c", "while :; do :; done"}, tight, ChildEnd::out_of_limits, SIGXCPU},
      {"more memory than allowed (Python's own MemoryError)",
       {"/usr/bin/python3", "-c", "b = bytearray(1 << 30)"},
       tight,
       ChildEnd::exited,
       1},
      {"a crash", {"/bin/sh", "-c", "kill -SEGV $$"}, tight, ChildEnd::crashed, SIGSEGV},
      {"a wait without end", {"/bin/sleep", "600"}, short_wall, ChildEnd::out_of_time, 0},
      {"output without end", {"/usr/bin/yes"}, tight, ChildEnd::over_output, 0},
      {"a failure", {"/bin/false"}, tight, ChildEnd::exited, 1},
      {"a program that does not exist", {"/nonexistent/program"}, tight, ChildEnd::not_started, 0},
      {"a program named by a relative path", {"bin/true"}, tight, ChildEnd::not_started, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::string, ChildFailure> run = run_bounded_child(c.argv, "", c.bounds);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().end, c.end) << describe(run.error());
    EXPECT_EQ(run.error().status, c.status) << describe(run.error());
  }
}

// Whether a process of this id is alive (a zombie counts as gone).
bool alive(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:")) return line.find('Z') == std::string::npos;
  }
  return false;
}

// A program killed while its child works leaves no child behind: the child's death
// signal ends it with the program, not at the end of its wall clock.
TEST(BoundedChild, DiesWithTheProgramThatStartedIt) {
  test::TempFolder folder;
  const std::string told = (folder / "pid").string();
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The "program": it starts a child that would sleep for ten minutes and says its id.
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "echo $$ > '" + told + ".new' && mv '" + told + ".new' '" + told + "' && exec /bin/sleep 600"};
    ChildBounds bounds;
    bounds.wall = std::chrono::milliseconds(600'000);
    (void)run_bounded_child(argv, "", bounds);
    ::_exit(0);
  }
  std::string text;
  const auto told_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.empty() && std::chrono::steady_clock::now() < told_by) {
    std::ifstream(told) >> text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(text.empty());
  const pid_t child = static_cast<pid_t>(std::stol(text));
  EXPECT_TRUE(alive(child));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (alive(child) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(child)) << "the child " << child << " outlived the program";
}

// What a forked "program" wrote of its bounded child's answer after being stopped
// (SIGSTOP, a laptop's lid) for a while once the child had begun.
struct StoppedProgram {
  bool began = false;
  bool told = false;
  std::string written;
};

// The program's child runs `work` in a shell after saying it started; the program, with a
// wall clock of one second for it, writes `report` of the answer through a temp file and
// a rename, so the test never reads half of it.
StoppedProgram stop_the_program_while_its_child_works(
    const std::string& work, std::chrono::milliseconds stopped,
    const std::function<std::string(const Result<std::string, ChildFailure>&)>& report) {
  test::TempFolder folder;
  const std::string started = (folder / "started").string();
  const std::string result = (folder / "result").string();
  StoppedProgram seen;
  pid_t program = ::fork();
  if (program < 0) throw std::runtime_error("fork failed");
  if (program == 0) {
    ChildBounds bounds;
    bounds.wall = std::chrono::milliseconds(1'000);
    Result<std::string, ChildFailure> answer =
        run_bounded_child({"/bin/sh", "-c", "touch '" + started + "'; " + work}, "", bounds);
    std::ofstream(result + ".new") << report(answer);
    std::filesystem::rename(result + ".new", result);
    ::_exit(0);
  }
  seen.began = test::eventually([&] { return std::filesystem::exists(started); }, [](bool b) { return b; });
  ::kill(program, SIGSTOP);
  std::this_thread::sleep_for(stopped);
  ::kill(program, SIGCONT);
  seen.told = test::eventually([&] { return std::filesystem::exists(result); }, [](bool b) { return b; });
  ::waitpid(program, nullptr, 0);
  if (seen.told) seen.written = test::read_file(result);
  return seen;
}

// A program stopped while its child works finds the child's answer waiting when it
// continues: the answer is read, not thrown away because the wall clock ran on while the
// program could not read it.
TEST(BoundedChild, AnAnswerWrittenWhileTheProgramWasStoppedIsTaken) {
  // The child answers after a short while; the program is stopped past its wall clock.
  const StoppedProgram seen =
      stop_the_program_while_its_child_works("sleep 0.3; echo answered", std::chrono::milliseconds(2'000),
                                             [](const Result<std::string, ChildFailure>& answer) {
                                               return answer.ok() ? *answer : "failed: " + describe(answer.error());
                                             });
  ASSERT_TRUE(seen.began);
  ASSERT_TRUE(seen.told);
  EXPECT_EQ(seen.written, "answered\n");
}

// A hung child is still ended by the wall clock after a stop: the stop moves its deadline,
// it does not lift it.
TEST(BoundedChild, AStopMovesTheDeadlineWithoutLiftingIt) {
  const StoppedProgram seen = stop_the_program_while_its_child_works(
      "exec sleep 600", std::chrono::milliseconds(1'500), [](const Result<std::string, ChildFailure>& answer) {
        return std::string(!answer.ok() && answer.error().end == ChildEnd::out_of_time ? "ended" : "not");
      });
  ASSERT_TRUE(seen.began);
  ASSERT_TRUE(seen.told);
  EXPECT_EQ(seen.written, "ended");
}

// The turns of the drawing children go newest asker first: after a fast scroll the covers
// in view do not wait behind those scrolled past.
TEST(PictureTurns, TheNewestAskerGoesFirst) {
  PictureTurns turns(1);
  std::optional<PictureTurns::Turn> holding = turns.take();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> askers;
  for (int asker = 0; asker < 4; ++asker) {
    askers.emplace_back([&, asker] {
      PictureTurns::Turn turn = turns.take();
      std::lock_guard lock(mutex);
      order.push_back(asker);
    });
    // Each asks only once the one before it waits.
    EXPECT_EQ(test::eventually([&] { return turns.waiting(); }, [&](int n) { return n == asker + 1; }), asker + 1);
  }
  holding.reset();
  for (std::thread& each : askers) each.join();
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(turns.held(), 0);
  EXPECT_EQ(turns.waiting(), 0);
}

// The web view's cover requests are taken newest first: with the only worker busy, the
// requests queued meanwhile run from the last asked to the first.
TEST(NewestFirst, TakesTheNewestRequestFirst) {
  NewestFirst requests(1);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<bool> release{false};
  std::atomic<bool> began{false};
  requests.run([&] {
    began = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  ASSERT_TRUE(test::eventually([&] { return began.load(); }, [](bool b) { return b; }));
  for (int asked = 0; asked < 4; ++asked) {
    requests.run([&, asked] {
      std::lock_guard lock(mutex);
      order.push_back(asked);
    });
  }
  EXPECT_EQ(requests.queued(), 4);
  release = true;
  auto done = [&] {
    std::lock_guard lock(mutex);
    return order.size();
  };
  EXPECT_EQ(test::eventually(done, [](std::size_t n) { return n == 4; }), 4u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
}

// rsvg-convert is looked for in PATH's absolute folders only: a relative entry would run
// whatever the working folder holds.
TEST(BoundedChild, FindsAProgramOnlyAtAnAbsolutePath) {
  test::TempFolder folder;
  std::filesystem::create_directories(folder / "bin");
  test::write_file(folder / "bin" / "kesta-planted", "#!/bin/sh\n");
  std::filesystem::permissions(folder / "bin" / "kesta-planted", std::filesystem::perms::owner_all);
  const std::string before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const std::filesystem::path working = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  ::setenv("PATH", ("bin:" + before).c_str(), 1);
  std::optional<std::string> relative = find_program_absolute("kesta-planted");
  ::setenv("PATH", ((folder / "bin").string() + ":" + before).c_str(), 1);
  std::optional<std::string> absolute = find_program_absolute("kesta-planted");
  ::setenv("PATH", before.c_str(), 1);
  std::filesystem::current_path(working);
  EXPECT_FALSE(relative.has_value());
  ASSERT_TRUE(absolute.has_value());
  EXPECT_EQ(*absolute, (folder / "bin" / "kesta-planted").string());
}

TEST(BoundedChild, HandsItsInputAndTakesItsOutput) {
  std::string input(3 << 20, 'x');  // more than a pipe holds
  Result<std::string, ChildFailure> echoed = run_bounded_child({"/bin/cat"}, input, ChildBounds{});
  ASSERT_TRUE(echoed.ok()) << describe(echoed.error());
  EXPECT_EQ(*echoed, input);
  // The output limit is exact: a child that writes just its limit is answered, one that
  // writes a byte more is ended.
  ChildBounds bounded;
  bounded.output_limit = std::size_t{1} << 20;
  Result<std::string, ChildFailure> full =
      run_bounded_child({"/usr/bin/head", "-c", "1048576", "/dev/zero"}, "", bounded);
  ASSERT_TRUE(full.ok()) << describe(full.error());
  EXPECT_EQ(full->size(), bounded.output_limit);
  Result<std::string, ChildFailure> over =
      run_bounded_child({"/usr/bin/head", "-c", "1048577", "/dev/zero"}, "", bounded);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().end, ChildEnd::over_output) << describe(over.error());
  // A child that ends without reading its input is no failure of the program.
  Result<std::string, ChildFailure> unread = run_bounded_child({"/bin/true"}, input, ChildBounds{});
  EXPECT_TRUE(unread.ok()) << describe(unread.error());
}

// A drawing child yields the processors to the program: it runs at a lower priority, and
// no more of them draw at once than the processors the program may use.
TEST(BoundedChild, YieldsToTheProgram) {
  const int own = ::getpriority(PRIO_PROCESS, 0);
  Result<std::string, ChildFailure> told = run_bounded_child({"/usr/bin/nice"}, "", ChildBounds{});
  ASSERT_TRUE(told.ok());
  EXPECT_EQ(std::stoi(told.value()), std::min(own + 10, 19));
  ChildBounds as_is;
  as_is.niceness = 0;
  told = run_bounded_child({"/usr/bin/nice"}, "", as_is);
  ASSERT_TRUE(told.ok());
  EXPECT_EQ(std::stoi(told.value()), own);

  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> usable;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) usable.push_back(cpu);
  struct Case {
    std::size_t pinned;  // processors the program may use
    int at_once;
  };
  for (Case each : {Case{1, 2}, Case{2, 2}, Case{3, 3}}) {
    if (each.pinned > usable.size()) continue;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (std::size_t i = 0; i < each.pinned; ++i) CPU_SET(usable[i], &pinned);
    ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
    EXPECT_EQ(pictures_at_once(), each.at_once) << each.pinned << " processors";
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  }
}

}  // namespace
}  // namespace kesta::picture
