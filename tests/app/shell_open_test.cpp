#include "app/platform/shell_open.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/app/scoped_env.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempFolder;

// Children of this process that have ended but were not reaped.
int zombie_children() {
  int zombies = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    char state = line[close + 2];
    long parent = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (parent == getpid() && state == 'Z') ++zombies;
  }
  closedir(proc);
  return zombies;
}

// An xdg-open first on PATH that writes each argument it gets on a line of
// <temp>/arguments.txt, which it answers.
fs::path recording_xdg_open(const TempFolder& temp, ScopedEnv& env) {
  fs::path record = temp / "arguments.txt";
  test::write_file(temp / "bin" / "xdg-open",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\n");
  fs::permissions(temp / "bin" / "xdg-open", fs::perms::owner_all);
  env.set("PATH", (temp / "bin").string() + ":/usr/bin:/bin");
  return record;
}

// What the handler has recorded once it is `wanted`, or after the bound.
std::string recorded(const fs::path& record, const std::string& wanted) {
  return test::eventually([&] { return fs::exists(record) ? test::read_file(record) : std::string(); },
                          [&](const std::string& text) { return text == wanted; });
}

TEST(OpenInShell, StartsXdgOpenWithTheTargetAsOneArgumentAndReapsIt) {
  TempFolder temp;
  ScopedEnv env;
  fs::path record = recording_xdg_open(temp, env);
  std::string target = "/home/reader/My Library/with \"quotes\" and $HOME";
  ASSERT_TRUE(open_in_shell(target).ok());
  // The handler writes its record a line at a time: waited for until it is whole.
  EXPECT_EQ(recorded(record, target + "\n"), target + "\n");
  // The handler has ended and was reaped: no zombie is left behind.
  int zombies = 0;
  for (int i = 0; i < 200 && (zombies = zombie_children()) > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(zombies, 0);
}

TEST(OpenInShell, ATargetThatReadsAsAnOptionIsNeverHandedOver) {
  TempFolder temp;
  fs::path record = temp / "arguments.txt";
  test::write_file(temp / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + record.string() + "'\n");
  fs::permissions(temp / "bin" / "xdg-open", fs::perms::owner_all);
  ScopedEnv env;
  env.set("PATH", (temp / "bin").string() + ":/usr/bin:/bin");
  for (std::string target : {"--help", "-x", "--manual"}) {
    auto opened = open_in_shell(target);
    ASSERT_FALSE(opened.ok()) << target;
    EXPECT_EQ(opened.error(), "cannot open " + target + ": it would be read as an option");
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(record));
}

TEST(OpenInShell, AFolderIsHandedOverAbsoluteSoADashNameIsNeverAnOption) {
  TempFolder temp;
  ScopedEnv env;
  fs::path record = recording_xdg_open(temp, env);
  const fs::path here = fs::current_path();
  struct Row {
    fs::path folder;
    std::string handed_over;
  };
  const Row rows[] = {
      {"-library", (here / "-library").string()},        // relative, reads like an option
      {"--help", (here / "--help").string()},            // xdg-open's own option
      {"-a/My Books", (here / "-a/My Books").string()},  // deeper, with a blank
      {temp / "-kept", (temp / "-kept").string()},       // already absolute: as it is
      {"/srv/books", "/srv/books"},
  };
  for (const Row& row : rows) {
    fs::remove(record);
    ASSERT_TRUE(open_folder_in_shell(row.folder).ok()) << row.folder;
    EXPECT_EQ(recorded(record, row.handed_over + "\n"), row.handed_over + "\n") << row.folder;
  }
}

TEST(OpenInShell, AHandlerThatCannotStartIsTheSystemsSentence) {
  TempFolder temp;
  ScopedEnv env;
  env.set("PATH", temp.path().string());
  auto opened = open_in_shell("https://example.com/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
  auto folder = open_folder_in_shell("-library");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "No such file or directory (os error 2)");
  // The user is told what to install; another failure names only what was not opened.
  EXPECT_EQ(shell_open_sentence("https://example.com/", opened.error()),
            "Kesta could not open https://example.com/. Install xdg-utils, which opens links and folders in the "
            "programs of the desktop.");
  EXPECT_EQ(shell_open_sentence("/srv/books", "Permission denied (os error 13)"), "Kesta could not open /srv/books.");
}

}  // namespace
}  // namespace kesta::platform
