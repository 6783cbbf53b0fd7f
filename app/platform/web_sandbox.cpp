/*
 * Finds out whether WebKit's sandbox can start by running bubblewrap once on a command that does
 * nothing, and puts the answer into words. choose_web_sandbox reads the environment variable first
 * and probes only when that leaves the sandbox on. The probe's `why` then goes unchanged into
 * web_sandbox_line. No result is kept, so a second call probes again.
 */
#include "app/platform/web_sandbox.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/platform/child_process.h"

namespace kesta::platform {

namespace {

// The first line of what bubblewrap said, for the one line the program writes.
std::string first_line(std::string_view text) {
  // Without a newline `end` is npos and substr takes the whole text; empty text stays empty.
  std::size_t end = text.find('\n');
  return std::string(text.substr(0, end));
}

}  // namespace

WebSandboxProbe probe_web_sandbox(const std::string& bubblewrap, const std::string& dbus_proxy,
                                  std::chrono::milliseconds limit) {
  if (::access(bubblewrap.c_str(), X_OK) != 0) return {false, bubblewrap + " is missing"};
  // The run below never starts the proxy, so its success would say nothing about this program.
  if (::access(dbus_proxy.c_str(), X_OK) != 0) return {false, dbus_proxy + " is missing"};
  // The namespaces WebKit asks for its web processes. Run by an unprivileged user,
  // bubblewrap makes them inside a new user namespace, which is what a restricted system
  // refuses.
  std::vector<std::string> argv{
      bubblewrap,      "--ro-bind",     "/usr",          "/usr",          "--symlink",     "usr/lib",
      "/lib",          "--symlink",     "usr/lib64",     "/lib64",        "--symlink",     "usr/bin",
      "/bin",          "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts", "--die-with-parent",
      "--new-session", "/usr/bin/true"};
  Result<ToolRun, std::string> ran = run_tool_within(argv, limit);
  if (!ran) return {false, "bubblewrap could not run: " + ran.error()};
  // /usr/bin/true itself ends with 0, so another code points to bubblewrap's own set-up.
  if (ran->exit_code != 0) {
    std::string said = first_line(ran->errors);
    return {false, "bubblewrap cannot make namespaces here" + (said.empty() ? std::string() : ": " + said)};
  }
  return {true, "bubblewrap runs"};
}

WebSandboxProbe choose_web_sandbox() {
  const char* asked = std::getenv(kWebSandboxVariable);
  // Only the exact text "0" counts: unset, empty or "false" goes on to the probe.
  if (asked != nullptr && std::string_view(asked) == "0") {
    return {false, std::string(kWebSandboxVariable) + "=0 turned it off"};
  }
  return probe_web_sandbox();
}

// `probe.why` lands in parentheses mid-sentence, so it must be a phrase without a full stop, as in
// "sandboxed (bubblewrap runs): in a user namespace".
std::string web_sandbox_line(const WebSandboxProbe& probe, bool root) {
  if (probe.usable && !root) {
    return "web processes: sandboxed (" + probe.why +
           "): in a user namespace without capabilities, seeing the system's libraries and fonts and the "
           "program's own caches and web data, none of the user's other files";
  }
  if (probe.usable) {
    return "web processes: sandboxed without a user namespace (" + probe.why +
           "; run as root, WebKit makes none): they keep root's capabilities, so their namespaces hide files "
           "without bounding them, and a web process taken over can reach every file of the system by its handle "
           "and act on the system as root";
  }
  return "web processes: not sandboxed (" + probe.why + "): they run as " +
         (root ? std::string("root and can reach every file of the system")
               : "this user and can reach every file of the user") +
         " and the network";
}

}  // namespace kesta::platform
