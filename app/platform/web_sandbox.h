// Whether the web view's own sandbox can run here. The web processes that show the library
// and a book's content are started by WebKit; with its sandbox enabled WebKit starts each
// of them through bubblewrap (/usr/bin/bwrap, with xdg-dbus-proxy beside it), in namespaces
// of its own (no network, none of the user's files, no view of other processes) under a
// seccomp filter. Where the system refuses the namespaces (some distributions restrict
// unprivileged user namespaces) a sandboxed web process cannot start and WebKit ends the
// whole program, so the sandbox is enabled only after a run of bubblewrap in the same kind
// of namespaces has been seen to work. Any thread; the probe blocks while it runs, at most
// its limit.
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
// user namespace, when not run as root), a new session, dying with its parent; usable when it ends with 0 within `limit` and
// `dbus_proxy` is an executable file.
WebSandboxProbe probe_web_sandbox(const std::string& bubblewrap = kBubblewrap,
                                  const std::string& dbus_proxy = kDbusProxy,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(5'000));

// The probe, unless the variable turns the sandbox off.
WebSandboxProbe choose_web_sandbox();

}  // namespace kesta::platform
