// Whether the web view's own sandbox can run here, and what it gives. The web processes
// that show the library and a book's content are started by WebKit; with its sandbox
// enabled WebKit starts each of them through bubblewrap (/usr/bin/bwrap, with
// xdg-dbus-proxy beside it) in namespaces of its own (no network, no view of other
// processes) under a seccomp filter. What a web process sees of the files: the system's
// libraries, fonts, shared data and configuration (/usr, /etc) read-only, the display's
// socket and key, a proxy of the session bus, a /tmp of its own, and, read-write, only
// folders of the program's own: its web data's media keys (`Kesta/webview` below the
// user's data folder) and the toolkit caches below the program's own XDG_CACHE_HOME
// (`<user cache>/Kesta/toolkit`, session_environment.h). None of the user's other files,
// no other application's cache, never the library folder.
//
// Run as root, WebKit makes no user namespace: the web processes keep root's capabilities
// and the namespaces hide paths without bounding them (a file handle reaches any file of
// the system), which the start-up line says. Where the system refuses the namespaces
// (some distributions restrict unprivileged user namespaces) a sandboxed web process cannot
// start and WebKit ends the whole program, so the sandbox is enabled only after a run of
// bubblewrap in the same kind of namespaces has been seen to work. Any thread; the probe
// blocks while it runs, at most its limit.
#pragma once

#include <chrono>
#include <string>

namespace kesta::platform {

// Where WebKit looks for the two programs its sandbox needs.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Setting this variable to "0" leaves the web processes unsandboxed (said once at start).
inline constexpr const char* kWebSandboxVariable = "KESTA_WEB_SANDBOX";

struct WebSandboxProbe {
  bool usable = false;
  std::string why;  // a sentence for standard error: what was found
};

// Runs `bubblewrap` with /usr/bin/true in new PID, network, IPC and UTS namespaces (and a
// user namespace, when not run as root), a new session, dying with its parent; usable
// when it ends with 0 within `limit` and `dbus_proxy` is an executable file.
WebSandboxProbe probe_web_sandbox(const std::string& bubblewrap = kBubblewrap,
                                  const std::string& dbus_proxy = kDbusProxy,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(5'000));

// The probe, unless the variable turns the sandbox off.
WebSandboxProbe choose_web_sandbox();

// The one line the program writes at start about its web processes: whether they are
// sandboxed and why, and what their confinement lacks (`root`: the program runs as root).
// It begins "web processes: sandboxed" or "web processes: not sandboxed".
std::string web_sandbox_line(const WebSandboxProbe& probe, bool root);

}  // namespace kesta::platform
