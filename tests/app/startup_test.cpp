// The real program started as a child process: a second copy hands over to the first
// and ends with 0; a start-up whose setup fails ends with 101 and "Failed to setup app: ".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/platform/single_instance.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace kesta {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

const fs::path kProgram = fs::path(KESTA_BINARY_DIR) / "app" / "kesta";

struct Finished {
  int exit_code = -1;
  std::string stderr_text;
};

// Runs a program with the environment changed by `changes` (an empty value unsets),
// its standard error in a file, and waits for it.
Finished run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& changes,
                     const fs::path& cwd, const fs::path& stderr_file) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::size_t equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Finished finished;
  if (error != 0) return finished;
  int status = 0;
  waitpid(pid, &status, 0);
  finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  finished.stderr_text = test::read_file(stderr_file);
  return finished;
}

std::map<std::string, std::string> program_env(const TempFolder& temp) {
  fs::create_directories(temp / "runtime");
  fs::permissions(temp / "runtime", fs::perms::owner_all);
  return {{"XDG_RUNTIME_DIR", (temp / "runtime").string()},
          {"XDG_DATA_HOME", (temp / "share").string()},
          {"XDG_CACHE_HOME", (temp / "cache").string()},
          {"KESTA_CALIBRE_DEBUG", (temp / "no-calibre").string()},
          {"ASAN_OPTIONS", "detect_leaks=0"},
          {"NO_AT_BRIDGE", "1"}};
}

TEST(Startup, ASecondCopyHandsOverAndEndsWithZero) {
  TempFolder temp;
  auto env = program_env(temp);
  // This test is the first copy.
  platform::InstanceClaim first = platform::InstanceClaim::claim(temp / "runtime", platform::Handover{{"kesta"}, "/"});
  ASSERT_EQ(first.role, platform::InstanceClaim::Role::First) << first.note;
  fs::create_directories(temp / "work dir");

  std::optional<platform::Handover> received;
  std::thread first_copy([&] {
    pollfd ready{first.guard->listen_fd(), POLLIN, 0};
    if (poll(&ready, 1, 60000) > 0) received = first.guard->accept_handover();
  });
  Finished second = run_program({kProgram.string(), "--open", "a book.epub"}, env, temp / "work dir", temp / "err.txt");
  first_copy.join();
  EXPECT_EQ(second.exit_code, 0) << second.stderr_text;
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, (std::vector<std::string>{kProgram.string(), "--open", "a book.epub"}));
  EXPECT_EQ(fs::path(received->cwd), fs::canonical(temp / "work dir"));

  // A name that is not UTF-8 (Linux file names are bytes) is handed over replaced.
  received.reset();
  std::thread again([&] {
    pollfd ready{first.guard->listen_fd(), POLLIN, 0};
    if (poll(&ready, 1, 60000) > 0) received = first.guard->accept_handover();
  });
  second = run_program({kProgram.string(), "caf\xe9.epub"}, env, temp / "work dir", temp / "err.txt");
  again.join();
  EXPECT_EQ(second.exit_code, 0) << second.stderr_text;
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, (std::vector<std::string>{kProgram.string(), "caf\xef\xbf\xbd.epub"}));
}

// A German locale for the program, made in a private folder (LOCPATH) from Debian's
// locales data; empty when localedef or the data is missing.
std::string german_locale_folder(const TempFolder& temp) {
  fs::path folder = temp / "locales";
  fs::create_directories(folder);
  std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return folder.string();
}

// The window's start-up switches the process to the user's locale; the system's error
// texts the program reports still come in English, as the page matches them by their
// words. The setup error is made after the window exists, and shown in a message box
// before the program ends (tests/e2e/start_failure_dialog.py answers it).
TEST(Startup, ALibraryThatCannotBeOpenedEndsTheProgramWith101AfterAMessageBox) {
  if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
  TempFolder temp;
  std::string locales = german_locale_folder(temp);
  ASSERT_FALSE(locales.empty()) << "de_DE.UTF-8 could not be made: scripts/install-deps installs locales";
  test::write_file(temp / "a-file", "not a folder");
  test::write_file(temp / "not-a-database" / "kesta.db", std::string(4096, 'x'));
  const std::map<std::string, std::string> c_locale{{"LC_ALL", "C"}};
  const std::map<std::string, std::string> german{
      {"LOCPATH", locales}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}};
  struct Case {
    const char* what;
    fs::path library;
    std::map<std::string, std::string> locale;
    std::string line;
  } cases[] = {
      {"a file in the C locale", temp / "a-file", c_locale,
       "Failed to setup app: io error: Not a directory (os error 20)\n"},
      {"a file on a German desktop", temp / "a-file", german,
       "Failed to setup app: io error: Not a directory (os error 20)\n"},
      {"a kesta.db that is not a database", temp / "not-a-database", c_locale,
       "Failed to setup app: database error: file is not a database\n"},
  };
  const std::string answer = std::string(KESTA_SOURCE_DIR) + "/tests/e2e/start_failure_dialog.py";
  for (const Case& c : cases) {
    auto env = program_env(temp);
    env["KESTA_LIBRARY"] = c.library.string();
    for (const auto& [name, value] : c.locale) env[name] = value;
    Finished run = run_program({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "python3", answer, kProgram.string()},
                               env, temp.path(), temp / "err.txt");
    EXPECT_EQ(run.exit_code, 101) << c.what << ": " << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(c.line), std::string::npos) << c.what << ": " << run.stderr_text;
  }
}

// Without a display there is nobody to show a box to: the line and the exit code only,
// at once.
TEST(Startup, WithoutADisplayAFailedStartEndsAtOnce) {
  TempFolder temp;
  test::write_file(temp / "a-file", "not a folder");
  auto env = program_env(temp);
  env["KESTA_LIBRARY"] = (temp / "a-file").string();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  Finished run = run_program({kProgram.string()}, env, temp.path(), temp / "err.txt");
  EXPECT_EQ(run.exit_code, 101) << run.stderr_text;
  EXPECT_NE(run.stderr_text.find("cannot open a window: no display is available"), std::string::npos)
      << run.stderr_text;
}

}  // namespace
}  // namespace kesta
