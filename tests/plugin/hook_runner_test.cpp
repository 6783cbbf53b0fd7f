/*
 * Runs small shell and Python programs as plug-ins through run_plugin_hook and compares what comes
 * back with one expected line of text. Most tests share a path: write_plugin creates the folder
 * and its record, the hook is run, and outcome flattens the reply or the error into a string. The
 * process tests then look into /proc for recorded pids, for zombies of this program and for open
 * descriptors, so they depend on Linux. The last two tests start no process and call the envelope
 * reader and the refusal mapping directly.
 */
#include "plugin/hook_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files/user_cache.h"
#include "core/text/unicode.h"
#include "tests/support/temp_folder.h"

namespace kesta::plugin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempFolder;
using test::write_file;

// A plug-in the test writes: a folder with an executable entry. The manifest record is
// made directly (its reader has tests of its own).
LoadedPlugin write_plugin(const fs::path& folder, const std::string& script, std::string entry = "run.sh") {
  write_file(folder / entry, script);
  // This replaces the whole mode with 0700. Without an execute bit the run ends in "Permission
  // denied", which one row further down brings about on purpose.
  fs::permissions(folder / entry, fs::perms::owner_all);
  PluginManifest manifest;
  manifest.id = "test";
  manifest.name = "Test";
  manifest.version = "1";
  // The name is moved only here because both path expressions above still need it.
  manifest.entry = std::move(entry);
  // Both capabilities are granted so that a test may ask for either one. A test that wants a
  // refusal overwrites the list afterwards.
  manifest.capabilities = {Capability::MetadataRead, Capability::CoverFetch};
  return make_loaded_plugin(folder, std::move(manifest));
}

// The timeout of 30 in the payload is only data for the plug-in. The limit that ends a run is
// LoadedPlugin::timeout: rows with 300 ms there still time out while sending this same request.
// The scripts run with this request answer without looking at its values.
PluginRequest cover_request() {
  Json payload = Json::object();
  payload["title"] = "T";
  payload["authors"] = Json::array({"A"});
  payload["identifiers"] = Json::object();
  payload["timeout"] = 30;
  return {"cover.download", payload};
}

// Two different answers are called ok here: result.ok() tells whether the run produced an
// envelope, and result->ok is what the plug-in said in it. A refusal by the plug-in therefore
// reads "ok=false data=null message=no", while a failed run shows only the error's display text.
// The message is added only when there is one, so an absent message and an empty one give
// different strings.
std::string outcome(const Result<PluginOutput, PluginError>& result) {
  if (!result.ok()) return display_plugin_error(result.error());
  std::string text = std::string("ok=") + (result->ok ? "true" : "false") + " data=" + write_json(result->data);
  if (result->message) text += " message=" + *result->message;
  return text;
}

// Alive and not a zombie. Read with plain reads: the process may end while it is read.
bool running(pid_t pid) {
  std::string text;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  // A process that has been reaped has no /proc entry any more, so a failed open counts as not
  // running.
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  // The stat line has the form "12 (sh) S 1 ...", and the name in parentheses may itself hold
  // spaces or a ')'. Searching from the end finds the parenthesis that closes the name. In the
  // example it is at index 6 and the state letter at index 8, which is close + 2.
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// Returns the pids that a script wrote, one per file, into its folder. A missing folder or one
// without usable files gives an empty list, and the caller's loop then has nothing to check.
std::vector<pid_t> pids_in(const fs::path& folder) {
  std::vector<pid_t> pids;
  if (!fs::exists(folder)) return pids;
  // A process killed between creating its file and writing to it leaves it empty.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string text = test::read_file(entry.path());
    // The digit check keeps std::stoi from throwing on an empty file, and std::stoi stops by
    // itself at the newline that echo adds.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) pids.push_back(std::stoi(text));
  }
  return pids;
}

// The count includes the descriptor that the directory iterator itself holds open. It is there on
// each call, so two counts can be compared, but a single count is one too high.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// It contains no single quote, so the scripts can paste it between single quotes without the shell
// changing it.
constexpr const char* kEnvelope = R"({"ok":true,"data":{"n":1}})";

// The rows settle which result wins when several apply. A non-zero exit or a signal beats a valid
// envelope on standard output, and a silent exit 3 is reported as an exit, not as empty JSON. A
// script that never reads its input still succeeds, so a pipe closed early while the request is
// written must not become an error.
TEST(HookRunner, RepliesAndFailuresInTheirOrder) {
  struct Row {
    const char* shows;
    std::string script;
    std::string expected;
  };
  // The numbers in the expected texts follow from the scripts. {"data":1} is ten characters long
  // and the absent ok is noticed at its closing brace, hence column 10. The octal \377 is the byte
  // 0xFF, which is not UTF-8 and comes back as U+FFFD, the bytes EF BF BD. 70000000 bytes exceed
  // 64 MiB (67108864), and 2000000 exceed 1 MiB (1048576).
  const std::vector<Row> rows = {
      {"a valid envelope", std::string("#!/bin/sh\ncat >/dev/null\nprintf '%s' '") + kEnvelope + "'\n",
       R"(ok=true data={"n":1})"},
      {"no input read, exit 0", std::string("#!/bin/sh\nprintf '%s' '") + kEnvelope + "'\n", R"(ok=true data={"n":1})"},
      {"blank lines around the envelope", std::string("#!/bin/sh\nprintf '\\n\\n%s\\n\\n' '") + kEnvelope + "'\n",
       R"(ok=true data={"n":1})"},
      {"ok alone", "#!/bin/sh\nprintf '{\"ok\":true}'\n", "ok=true data=null"},
      {"extra member skipped", "#!/bin/sh\nprintf '{\"log\":[1,2],\"ok\":false,\"message\":\"no\"}'\n",
       "ok=false data=null message=no"},
      {"array form", "#!/bin/sh\nprintf '[true,5]'\n", "ok=true data=5"},
      {"empty array", "#!/bin/sh\nprintf '[]'\n",
       "json error: invalid length 0, expected struct PluginOutput with 3 elements at line 1 column 2"},
      {"nothing written", "#!/bin/sh\nexit 0\n", "json error: EOF while parsing a value at line 1 column 0"},
      {"a log line after the envelope", std::string("#!/bin/sh\nprintf '%s\\nlog\\n' '") + kEnvelope + "'\n",
       "json error: trailing characters at line 2 column 1"},
      {"no ok", "#!/bin/sh\nprintf '{\"data\":1}'\n", "json error: missing field `ok` at line 1 column 10"},
      {"ok as a string", "#!/bin/sh\nprintf '{\"ok\":\"true\"}'\n",
       "json error: invalid type: string \"true\", expected a boolean at line 1 column 12"},
      {"a value that is no envelope", "#!/bin/sh\nprintf '5'\n",
       "json error: invalid type: integer `5`, expected struct PluginOutput at line 1 column 1"},
      {"exit 3, silent", "#!/bin/sh\nexit 3\n", "plugin runtime error: plugin exited with error: "},
      {"a valid envelope does not hide the exit code",
       std::string("#!/bin/sh\nprintf '%s' '") + kEnvelope + "'\necho ' oops ' >&2\nexit 1\n",
       "plugin runtime error: plugin exited with error:  oops \n"},
      {"standard error that is not UTF-8", "#!/bin/sh\nprintf 'bad \\377 byte' >&2\nexit 2\n",
       "plugin runtime error: plugin exited with error: bad \xEF\xBF\xBD byte"},
      {"ended by a signal", "#!/bin/sh\necho dying >&2\nkill -9 $$\n",
       "plugin runtime error: plugin exited with error: dying\n"},
      {"standard output over its limit", "#!/bin/sh\nhead -c 70000000 /dev/zero\n",
       "plugin runtime error: plugin wrote more than 64 MiB to its standard output"},
      {"standard error over its limit", "#!/bin/sh\nhead -c 2000000 /dev/zero >&2\nsleep 20\n",
       "plugin runtime error: plugin wrote more than 1 MiB to its standard error"},
  };
  TempFolder temp;
  int n = 0;
  for (const Row& row : rows) {
    LoadedPlugin plugin = write_plugin(temp / ("p" + std::to_string(++n)), row.script);
    // Generous on purpose: even the script that sleeps 20 s fits inside it, so a slow machine does
    // not turn an expected text into a time-out.
    plugin.timeout = 60s;
    EXPECT_EQ(outcome(run_plugin_hook(plugin, Capability::CoverFetch, cover_request())), row.expected) << row.shows;
  }
}

// The plug-ins here share a script that leaves a file named "started" in its working folder, so a
// program that was started by mistake gives itself away even if the error text is right. Several
// rows break two rules at once, and the message then shows which check comes first: capability,
// then runtime, then folder.
TEST(HookRunner, RefusesBeforeStartingAnything) {
  TempFolder temp;
  const std::string touches = "#!/bin/sh\ntouch \"$PWD/started\"\nprintf '{\"ok\":true}'\n";
  struct Row {
    const char* shows;
    // A function, so that the folder is made only when its row's turn comes. The order of rows
    // matters: the "climbs" row creates the "other" folder, and the "absolute" and "linked" rows
    // after it point at other/run.sh.
    std::function<LoadedPlugin()> plugin;
    Capability asked;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"capability not granted",
       [&] {
         LoadedPlugin p = write_plugin(temp / "no-cover", touches);
         p.manifest.capabilities = {Capability::MetadataRead};
         return p;
       },
       Capability::CoverFetch, "capability not granted: CoverFetch"},
      {"capability checked before the runtime",
       [&] {
         LoadedPlugin p = write_plugin(temp / "wasm-no-cap", touches);
         // Both the runtime and the capability list are unacceptable here. The expected text names
         // the capability, so that check has to run first.
         p.manifest.runtime = PluginRuntime::Wasm;
         p.manifest.capabilities = {};
         return p;
       },
       Capability::MetadataRead, "capability not granted: MetadataRead"},
      {"wasm, even without a folder",
       [&] {
         LoadedPlugin p = write_plugin(temp / "wasm", touches);
         // Wasm and a folder that does not exist: the runtime message is expected, so the folder
         // must not be looked up before the runtime is checked.
         p.folder = temp / "nowhere";
         p.manifest.runtime = PluginRuntime::Wasm;
         return p;
       },
       Capability::CoverFetch, "plugin runtime error: wasm runtime not yet wired; use subprocess during development"},
      {"missing folder",
       [&] {
         LoadedPlugin p = write_plugin(temp / "gone", touches);
         p.folder = temp / "nowhere";
         return p;
       },
       Capability::CoverFetch, "io error: No such file or directory (os error 2)"},
      {"missing entry",
       [&] {
         LoadedPlugin p = write_plugin(temp / "no-entry", touches);
         p.manifest.entry = "other.sh";
         return p;
       },
       Capability::CoverFetch, "io error: No such file or directory (os error 2)"},
      {"entry in a sibling folder",
       [&] {
         write_plugin(temp / "other", touches);
         LoadedPlugin p = write_plugin(temp / "climbs", touches);
         p.manifest.entry = "../other/run.sh";
         return p;
       },
       Capability::CoverFetch, "manifest error: entry '../other/run.sh' is outside the plugin directory"},
      {"absolute entry outside",
       [&] {
         LoadedPlugin p = write_plugin(temp / "absolute", touches);
         p.manifest.entry = (temp / "other" / "run.sh").string();
         return p;
       },
       Capability::CoverFetch,
       "manifest error: entry '" + (temp / "other" / "run.sh").string() + "' is outside the plugin directory"},
      {"link inside pointing outside",
       [&] {
         LoadedPlugin p = write_plugin(temp / "linked", touches);
         // The link's own path lies inside the plug-in's folder. Only a check on the resolved
         // target can tell that the entry leads out of it.
         fs::create_symlink(temp / "other" / "run.sh", temp / "linked" / "link.sh");
         p.manifest.entry = "link.sh";
         return p;
       },
       Capability::CoverFetch, "manifest error: entry 'link.sh' is outside the plugin directory"},
      {"entry that cannot be run",
       [&] {
         LoadedPlugin p = write_plugin(temp / "plain", touches);
         // Readable and writable but without any execute bit, so the file is found and lies inside
         // the folder, yet cannot be executed.
         fs::permissions(temp / "plain" / "run.sh", fs::perms::owner_read | fs::perms::owner_write);
         return p;
       },
       Capability::CoverFetch, "io error: Permission denied (os error 13)"},
  };
  for (const Row& row : rows) {
    LoadedPlugin plugin = row.plugin();
    EXPECT_EQ(outcome(run_plugin_hook(plugin, row.asked, cover_request())), row.expected) << row.shows;
  }
  for (const char* folder : {"no-cover", "wasm-no-cap", "wasm", "climbs", "absolute", "linked"})
    EXPECT_FALSE(fs::exists(temp / folder / "started")) << folder;
}

// The script saves its standard input to a file and answers with three of its variables, so one
// run shows both the exact request bytes and the environment the plug-in sees.
TEST(HookRunner, SendsTheRequestBytesAndTheEnvironment) {
  TempFolder temp;
  LoadedPlugin plugin = write_plugin(temp / "echo",
                                     "#!/bin/sh\ncat > \"$PWD/request\"\n"
                                     "printf '{\"ok\":true,\"data\":\"%s|%s|%s\"}' \"$KESTA_A\" \"$HOME\" \"$PWD\"\n");
  // KESTA_A is listed twice and the later entry wins. HOME also exists in a usual environment, and
  // the plug-in's value must replace the inherited one.
  plugin.env = {{"KESTA_A", "first"}, {"HOME", "/replaced"}, {"KESTA_A", "second"}};
  // The working folder is the plug-in's folder as stored, even a relative one.
  fs::path here = fs::current_path();
  fs::current_path(temp.path());
  // This relative name resolves only while the current folder is the temporary one, so the run has
  // to happen before the folder is restored.
  plugin.folder = "echo";
  Json payload = Json::object();
  payload["title"] = "Tab\there \"q\" \x01";
  payload["authors"] = Json::array({"B", "A"});
  payload["identifiers"] = Json::object({{"z", "1"}, {"isbn", "2"}});
  payload["timeout"] = 30;
  payload["nested"] = Json::array({Json::object({{"b", 1}, {"a", nullptr}})});
  auto result = run_plugin_hook(plugin, Capability::MetadataRead, {"metadata.identify", payload});
  // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and the
  // tests after it would go on in the temporary folder.
  fs::current_path(here);
  ASSERT_TRUE(result.ok()) << outcome(result);
  // The folder is made canonical because the temporary path may lead through a symbolic link,
  // while the plug-in reports the resolved absolute path.
  EXPECT_EQ(result->data, Json("second|/replaced|" + fs::canonical(temp / "echo").string()));
  EXPECT_EQ(test::read_file(temp / "echo" / "request"),
            R"({"hook":"metadata.identify","payload":{"authors":["B","A"],"identifiers":{"isbn":"2","z":"1"},)"
            R"("nested":[{"a":null,"b":1}],"timeout":30,"title":"Tab\there \"q\" \u0001"}})");
}

// The program points its own XDG_CACHE_HOME at a folder of its own at start; a plug-in
// (calibre's tools behind it) keeps its caches in the user's folder. Run in a child
// process of the test: the remembered folder lasts a whole run.
TEST(HookRunner, APlugInGetsTheUsersCacheFolder) {
  TempFolder temp;
  LoadedPlugin plugin =
      write_plugin(temp / "echo", "#!/bin/sh\nprintf '{\"ok\":true,\"data\":\"%s\"}' \"$XDG_CACHE_HOME\"\n");
  const std::string user_cache = (temp / "user-cache").string();
  pid_t child = fork();
  if (child == 0) {
    setenv("XDG_CACHE_HOME", user_cache.c_str(), 1);
    // The order of these three steps is the point of the test. Called after the second setenv,
    // this would remember the program's own folder instead of the user's.
    remember_user_cache_home();
    setenv("XDG_CACHE_HOME", (temp / "user-cache" / "Kesta" / "toolkit").c_str(), 1);
    auto result = run_plugin_hook(plugin, Capability::MetadataRead, {"metadata.identify", Json::object()});
    // The verdict travels in the exit code, since a failed EXPECT in the child would be recorded
    // only in the child's copy of the test state. _exit also skips the destructors, so the child
    // does not clean up objects that the parent still uses.
    _exit(result.ok() && result->data == Json(user_cache) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the plug-in saw another cache folder";
}

// In the scripts, $! is the pid of the last background command and $$ the shell's own. A process
// started through setsid in a subshell leaves the session and the process group and loses its
// parent, so neither a group signal nor a walk down from the child finds it. The sleep 0.2 in
// those scripts gives the detached process time to write down its pid.
TEST(HookRunner, NoProcessOfTheCallOutlivesIt) {
  struct Row {
    const char* shows;
    std::string script;
    std::chrono::milliseconds timeout;
    std::string expected;
  };
  // Each script records the pids it leaves behind in $KESTA_PIDS.
  const std::vector<Row> rows = {
      {"sleeps past the time-out with a grandchild",
       "#!/bin/sh\nsleep 30 &\necho $! > \"$KESTA_PIDS/grandchild\"\necho $$ > \"$KESTA_PIDS/child\"\nsleep 30\n",
       300ms, "plugin runtime error: plugin timed out"},
      {"double fork and setsid past the time-out",
       "#!/bin/sh\n(setsid sh -c 'echo $$ > \"$KESTA_PIDS/detached\"; sleep 30' &)\n"
       "sleep 0.2\necho $$ > \"$KESTA_PIDS/child\"\nsleep 30\n",
       300ms, "plugin runtime error: plugin timed out"},
      {"a grandchild keeps standard output open after a good reply",
       std::string("#!/bin/sh\nsleep 30 &\necho $! > \"$KESTA_PIDS/grandchild\"\nprintf '%s' '") + kEnvelope + "'\n",
       60000ms, R"(ok=true data={"n":1})"},
      {"a detached grandchild keeps standard output open",
       std::string("#!/bin/sh\n(setsid sh -c 'echo $$ > \"$KESTA_PIDS/detached\"; exec sleep 30' &)\nsleep 0.2\n") +
           "printf '%s' '" + kEnvelope + "'\n",
       60000ms, R"(ok=true data={"n":1})"},
      {"a time-out of zero", "#!/bin/sh\necho $$ > \"$KESTA_PIDS/child\"\nsleep 30\n", 0ms,
       "plugin runtime error: plugin timed out"},
  };
  TempFolder temp;
  int n = 0;
  for (const Row& row : rows) {
    fs::path pids = temp / ("pids" + std::to_string(++n));
    // The folder must exist before the run, because a shell redirection creates a file but not its
    // folder.
    fs::create_directories(pids);
    LoadedPlugin plugin = write_plugin(temp / ("p" + std::to_string(n)), row.script);
    plugin.env = {{"KESTA_PIDS", pids.string()}};
    plugin.timeout = row.timeout;
    EXPECT_EQ(outcome(run_plugin_hook(plugin, Capability::CoverFetch, cover_request())), row.expected) << row.shows;
    // Checked as soon as the call returns, without a grace period. With a time-out of zero the
    // script may be ended before it has written its pid; the list is then empty and the row checks
    // only the error text.
    for (pid_t pid : pids_in(pids)) EXPECT_FALSE(running(pid)) << row.shows << ": pid " << pid << " still runs";
  }
}

// The processes whose parent is this test program and that have ended unreaped.
std::vector<pid_t> our_zombies() {
  std::vector<pid_t> zombies;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string text;
    int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    // The process ended between the listing and this open, so it is no zombie now.
    if (fd < 0) continue;
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    // After the name come the state at close + 2 and the parent's pid at close + 4. In "57 (sh) Z
    // 41 ..." the parenthesis is at index 6, Z at 8 and 41 starts at 10. std::atoi stops at the
    // space that follows.
    if (text[close + 2] == 'Z' && std::atoi(text.c_str() + close + 4) == getpid()) zombies.push_back(std::stoi(name));
  }
  return zombies;
}

// Runs that leave processes behind, end by themselves or time out leave this program no
// zombie; and while a run goes on the program adopts no orphan of anyone else's (a
// browser xdg-open left running, here a shell's background sleep), which nobody would
// reap.
TEST(HookRunner, TheProgramKeepsNoZombieAndAdoptsNoOrphan) {
  TempFolder temp;
  struct Row {
    const char* shows;
    std::string script;
    std::chrono::milliseconds timeout;
  };
  const std::vector<Row> rows = {
      {"a grandchild left running after a reply",
       std::string("#!/bin/sh\nsleep 30 &\nprintf '%s' '") + kEnvelope + "'\n", 60000ms},
      {"a double fork that ends soon after a reply",
       std::string("#!/bin/sh\n(sh -c 'sleep 0.2' &)\n(setsid sh -c 'sleep 0.3' &)\nprintf '%s' '") + kEnvelope + "'\n",
       60000ms},
      {"a grandchild and a detached one past the time-out",
       "#!/bin/sh\nsleep 30 &\n(setsid sh -c 'sleep 30' &)\n(sh -c 'sleep 0.1' &)\nsleep 30\n", 500ms},
  };
  int n = 0;
  for (const Row& row : rows) {
    LoadedPlugin plugin = write_plugin(temp / ("z" + std::to_string(++n)), row.script);
    plugin.timeout = row.timeout;
    // The call runs in a thread of its own so that this one can look at the program while the run
    // goes on. Its result is dropped, since only the processes left behind matter here.
    std::thread run([&] { (void)run_plugin_hook(plugin, Capability::CoverFetch, cover_request()); });
    // Meanwhile an unrelated program leaves a child that outlives it by a moment.
    std::this_thread::sleep_for(50ms);
    // Starts at -1 so that a failed prctl is not mistaken for the expected 0. The setting belongs
    // to the whole process, so asking from this thread also covers the one that runs the hook.
    int subreaper = -1;
    prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0);
    EXPECT_EQ(subreaper, 0) << row.shows << ": the program adopts orphans during a run";
    pid_t shell = fork();
    if (shell == 0) {
      // The shell puts the sleep in the background and ends at once, which makes the sleep an
      // orphan. If this program were a subreaper, the orphan would become its child and show up as
      // a zombie after 0.2 s.
      execl("/bin/sh", "sh", "-c", "sleep 0.2 &", static_cast<char*>(nullptr));
      // Reached only when execl fails. It keeps the forked copy from going on with the rest of the
      // test.
      _exit(127);
    }
    ASSERT_GT(shell, 0);
    // The shell is a direct child of this program and has to be reaped here, or our_zombies would
    // count it.
    waitpid(shell, nullptr, 0);
    run.join();
    std::this_thread::sleep_for(600ms);  // every sleep of 0.3 s or less has ended
    EXPECT_EQ(our_zombies(), std::vector<pid_t>{}) << row.shows;
  }
}

// A plug-in that answers how many descriptors it holds beyond its three standard ones
// (the one Python lists them with aside).
constexpr const char* kCountDescriptors =
    "#!/usr/bin/python3\n"
    "import json, os, sys, time\n"
    "sys.stdin.read()\n"
    "time.sleep(0.2)\n"
    "fds = [int(f) for f in os.listdir('/proc/self/fd')]\n"
    "extra = [f for f in fds if f > 2 and os.path.exists('/proc/self/fd/%d' % f)]\n"
    "print(json.dumps({'ok': True, 'data': len(extra)}))\n";

// Each script sleeps 0.2 s before it lists its descriptors, so the ten calls overlap. A pipe end
// made for one call and inherited by another call's child would raise that child's count above
// zero.
TEST(HookRunner, ConcurrentCallsLeakNoDescriptor) {
  TempFolder temp;
  // Each child holds no descriptor beyond its standard ones, so no pipe of another call
  // leaked into it.
  LoadedPlugin plugin = write_plugin(temp / "fds", kCountDescriptors);
  // What this test process was handed by whoever started it is not the runner's doing.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    // The flag is added to those already set. Without this step an inherited descriptor could
    // reach the children and be counted against the runner.
    if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  const std::size_t before = open_descriptors();
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element. That is why no lock is needed; the results are read after the joins.
  std::vector<std::string> outcomes(10);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    threads.emplace_back(
        [&, i] { outcomes[i] = outcome(run_plugin_hook(plugin, Capability::CoverFetch, cover_request())); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : outcomes) EXPECT_EQ(text, "ok=true data=0");
  EXPECT_EQ(open_descriptors(), before);
}

TEST(HookRunner, ADescriptorOpenedWithoutCloseOnExecStaysWithTheProgram) {
  TempFolder temp;
  LoadedPlugin plugin = write_plugin(temp / "fds", kCountDescriptors);
  // As a library of the program might open one.
  int open_everywhere = ::open("/dev/null", O_RDONLY);
  // Without O_CLOEXEC an exec would normally pass this descriptor on. The expected data=0
  // therefore requires the runner itself to keep it from the child, unlike the test above, which
  // sets the flag beforehand.
  ASSERT_GE(open_everywhere, 0);
  std::string answered = outcome(run_plugin_hook(plugin, Capability::CoverFetch, cover_request()));
  ::close(open_everywhere);
  EXPECT_EQ(answered, "ok=true data=0");
}

// The columns count from 1. In {"ok":true,"ok":false} the second key ends at column 15, and in
// [true,null,null,1] the surplus 1 stands at column 17. Spaces around the envelope are accepted, a
// null message reads as no message, and absent data reads as null.
TEST(HookRunner, EnvelopeReaderKeepsPlaces) {
  EXPECT_EQ(read_plugin_output(R"({"ok":true,"ok":false})").error().text, "duplicate field `ok` at line 1 column 15");
  EXPECT_EQ(read_plugin_output("[true,null,null,1]").error().text, "trailing characters at line 1 column 17");
  auto output = read_plugin_output(R"( {"message":null,"ok":false} )");
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(*output, (PluginOutput{false, nullptr, std::nullopt}));
}

// A missing message gets a default text that names the hook, whereas an empty message is kept as
// it is and leaves nothing after the prefix.
TEST(HookRunner, RefusalOfThePlugin) {
  EXPECT_EQ(display_plugin_error(refused_by_plugin({false, nullptr, std::nullopt}, "cover.download")),
            "plugin runtime error: cover.download failed without a message");
  EXPECT_EQ(display_plugin_error(refused_by_plugin({false, nullptr, std::string()}, "cover.download")),
            "plugin runtime error: ");
  EXPECT_EQ(display_plugin_error(refused_by_plugin({false, nullptr, std::string("No key")}, "metadata.identify")),
            "plugin runtime error: No key");

  // A plug-in that found the network out of reach says so in its data: the user is told
  // the lookup needs a connection, and the plug-in's reason stays in the error's text.
  const std::string offline = "none of calibre's sources answered (Google: <urlopen error [Errno -2] ...>)";
  const PluginError network =
      refused_by_plugin({false, Json::parse(R"({"failure":"network"})"), offline}, "metadata.identify");
  // The comparison covers the stored reason, which the display text on the next line no longer
  // shows.
  EXPECT_EQ(network, PluginError::network(offline));
  EXPECT_EQ(display_plugin_error(network), kNeedsConnectionText);
  // Any other data, or another failure's name, is the runtime error it always was.
  for (const char* data : {R"({"failure":"other"})", R"({"failure":1})", R"(["network"])", R"("network")"}) {
    EXPECT_EQ(refused_by_plugin({false, Json::parse(data), offline}, "metadata.identify"),
              PluginError::runtime(offline))
        << data;
  }
}

}  // namespace
}  // namespace kesta::plugin
