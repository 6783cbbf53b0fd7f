// Private working folders: a random name, mode 0700, on disk under the user's cache
// folder, gone with their content afterwards, and the folders of a killed run removed by
// the next one.
#include "core/files/work_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/app/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace kesta {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(WorkFolder, IsPrivateUniqueOnDiskAndRemovedWithItsContent) {
  test::TempFolder runtime;
  test::TempFolder cache;
  test::ScopedEnv env;
  // The runtime folder is small and in memory: whole books never go there.
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  env.set("XDG_CACHE_HOME", cache.path().string());
  fs::path first_path;
  {
    auto first = WorkFolder::create("kesta-reader-");
    auto second = WorkFolder::create("kesta-reader-");
    ASSERT_TRUE(first.ok() && second.ok());
    first_path = first->path();
    EXPECT_EQ(first->path().parent_path(), cache / "Kesta");
    EXPECT_TRUE(first->path().filename().string().starts_with("kesta-reader-"));
    EXPECT_NE(first->path(), second->path());
    struct stat info {};
    ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    test::write_file(first->path() / "deep" / "book", "bytes");
    WorkFolder moved = std::move(*first);
    EXPECT_TRUE(fs::exists(moved.path() / "deep" / "book"));
    // A second run while this one works leaves its folders alone.
    auto third = WorkFolder::create("kesta-reader-");
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(fs::exists(moved.path() / "deep" / "book"));
    EXPECT_TRUE(fs::exists(second->path()));
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::is_empty(cache / "Kesta"));
  EXPECT_TRUE(fs::is_empty(runtime.path()));

  // Without HOME and XDG_CACHE_HOME, or with a cache folder that cannot be made, the
  // system's temporary folder serves.
  struct Fallback {
    const char* what;
    std::optional<std::string> cache;
  };
  test::write_file(cache / "a-file", "");
  const Fallback fallbacks[] = {{"no cache folder", std::nullopt},
                                {"a file in its place", (cache / "a-file").string()}};
  for (const Fallback& row : fallbacks) {
    if (row.cache) {
      env.set("XDG_CACHE_HOME", *row.cache);
    } else {
      env.unset("XDG_CACHE_HOME").unset("HOME");
    }
    auto fallback = WorkFolder::create("kesta-x-");
    ASSERT_TRUE(fallback.ok()) << row.what;
    EXPECT_EQ(fallback->path().parent_path(), fs::temp_directory_path()) << row.what;
  }
  EXPECT_EQ(WorkFolder::create_in(runtime / "gone", "x").error().display(),
            "io error: No such file or directory (os error 2)");
}

TEST(WorkFolder, TheFoldersOfAKilledRunAreRemovedByTheNextAndNothingElse) {
  test::TempFolder base;
  test::TempFolder outside;
  // A run still at work in another process.
  int ready[2];
  int finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  pid_t working = fork();
  ASSERT_GE(working, 0);
  if (working == 0) {
    close(ready[0]);
    close(finish[1]);
    auto folder = WorkFolder::create_in(base.path(), "kesta-reader-");
    char byte = folder.ok() ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(finish[0], &byte, 1);  // until the test says so, or ends
    _exit(0);
  }
  close(ready[1]);
  close(finish[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // A run killed while it held a copy of a book.
  pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    auto folder = WorkFolder::create_in(base.path(), "kesta-reader-");
    if (!folder.ok()) _exit(1);
    test::write_file(folder->path() / "book", std::string(4096, 'b'));
    ::kill(::getpid(), SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::set<std::string> left = names_in(base.path());
  ASSERT_EQ(left.size(), 2u);

  // What is not a working folder of this kind stays: a link of that name (and what it
  // points at), a file of that name, another prefix's folder, names of another shape.
  test::write_file(outside / "kept", "mine");
  fs::create_directory_symlink(outside.path(), base / "kesta-reader-linked");
  test::write_file(base / "kesta-reader-file01", "a file");
  fs::create_directory(base / "kesta-send-to-kindle-abc123");
  fs::create_directory(base / "kesta-reader-toolongname");
  fs::create_directory(base / "kesta-reader-ab");
  std::set<std::string> foreign = {"kesta-reader-linked", "kesta-reader-file01", "kesta-send-to-kindle-abc123",
                                   "kesta-reader-toolongname", "kesta-reader-ab"};

  {
    auto next = WorkFolder::create_in(base.path(), "kesta-reader-");
    ASSERT_TRUE(next.ok());
    std::set<std::string> now = names_in(base.path());
    now.erase(next->path().filename().string());
    int still_there = 0;
    for (const std::string& name : left) still_there += now.count(name);
    EXPECT_EQ(still_there, 1) << "only the folder of the live run stays";
    for (const std::string& name : foreign) EXPECT_EQ(now.count(name), 1u) << name;
    EXPECT_EQ(now.size(), foreign.size() + 1);
    EXPECT_EQ(test::read_file(outside / "kept"), "mine");
  }
  ASSERT_EQ(write(finish[1], "x", 1), 1);
  ASSERT_EQ(waitpid(working, &status, 0), working);
  EXPECT_TRUE(WIFEXITED(status));
  close(ready[0]);
  close(finish[1]);
}

}  // namespace
}  // namespace kesta
