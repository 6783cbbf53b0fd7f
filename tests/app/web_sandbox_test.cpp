/*
 * Checks whether the web processes can be sandboxed on this machine and how the program reports
 * it. The first test runs the probe with real tools, missing paths and two fake scripts, so its
 * usable row needs a working bubblewrap and D-Bus proxy on the machine. The second hands
 * ready-made probe results to the function that builds the start-up line, so its wording is
 * checked whatever the machine allows.
 */
#include "app/platform/web_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

using std::chrono::milliseconds;

TEST(WebSandbox, IsUsedOnlyWhereBubblewrapWasSeenToRun) {
  test::TempFolder t;
  const std::string refusing = (t.path() / "refusing").string();
  test::write_file(t.path() / "refusing",
                   "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
  const std::string hanging = (t.path() / "hanging").string();
  // exec puts sleep in the shell's own process, so the process the probe started is the one that
  // hangs and no child is left behind when it is killed.
  test::write_file(t.path() / "hanging", "#!/bin/sh\nexec sleep 60\n");
  // Without the execute bits both scripts would fail to start, and their rows would fail for
  // another reason than the one they name.
  for (const std::string& script : {refusing, hanging}) ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

  struct Row {
    const char* what;
    std::string bubblewrap;
    std::string proxy;
    bool usable;
    // A part of probe.why. The usable row has one too, because the reason is filled in on success
    // as well.
    const char* said;
  };
  const Row rows[] = {
      {"the system's bubblewrap makes its namespaces here", kBubblewrap, kDbusProxy, true, "bubblewrap runs"},
      {"namespaces refused", refusing, kDbusProxy, false, "No permissions to create new namespace"},
      {"no bubblewrap", (t.path() / "missing").string(), kDbusProxy, false, "is missing"},
      {"no D-Bus proxy for the sandbox's bus", kBubblewrap, (t.path() / "missing").string(), false, "is missing"},
      {"a bubblewrap that never ends", hanging, kDbusProxy, false, "did not end"},
  };
  for (const Row& row : rows) {
    auto asked = std::chrono::steady_clock::now();
    WebSandboxProbe probe = probe_web_sandbox(row.bubblewrap, row.proxy, milliseconds(2'000));
    EXPECT_EQ(probe.usable, row.usable) << row.what << ": " << probe.why;
    EXPECT_NE(probe.why.find(row.said), std::string::npos) << row.what << ": " << probe.why;
    // A loose bound: far above the 2 second limit so a slow machine passes, yet below the script's
    // 60 seconds, so a probe that waited for the script to end would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20)) << row.what;
  }
}

// The start-up line in every mode the program runs in: it says whether the web processes
// are sandboxed, and what their confinement lacks where it lacks something (run as root,
// WebKit makes no user namespace and the web processes keep root's capabilities).
TEST(WebSandbox, StartUpLineSaysWhatTheWebProcessesLack) {
  struct Row {
    const char* what;
    WebSandboxProbe probe;
    bool root;
    std::vector<const char*> said;
    // Phrases that must be absent. They catch a line that mixes the claims of two modes, which the
    // phrases in said would let through.
    std::vector<const char*> unsaid;
  };
  const Row rows[] = {
      {"sandboxed as a user",
       {true, "bubblewrap runs"},
       false,
       {"web processes: sandboxed (bubblewrap runs)", "user namespace without capabilities", "none of the user's"},
       {"root", "not sandboxed"}},
      {"sandboxed as root",
       {true, "bubblewrap runs"},
       true,
       {"web processes: sandboxed without a user namespace", "keep root's capabilities", "every file of the system"},
       {"none of the user's", "not sandboxed"}},
      {"namespaces refused",
       {false, "bubblewrap cannot make namespaces here: No permissions"},
       false,
       {"web processes: not sandboxed (bubblewrap cannot make namespaces here", "every file of the user",
        "the network"},
       {"root"}},
      {"turned off as root",
       {false, "KESTA_WEB_SANDBOX=0 turned it off"},
       true,
       {"web processes: not sandboxed (KESTA_WEB_SANDBOX=0 turned it off)", "as root", "every file of the system"},
       {"of the user"}},
  };
  for (const Row& row : rows) {
    std::string line = web_sandbox_line(row.probe, row.root);
    for (const char* part : row.said) EXPECT_NE(line.find(part), std::string::npos) << row.what << ": " << line;
    // The search is for substrings, so "root" in a row's list forbids "as root" and "root's
    // capabilities" too.
    for (const char* part : row.unsaid) EXPECT_EQ(line.find(part), std::string::npos) << row.what << ": " << line;
  }
}

}  // namespace
}  // namespace kesta::platform
