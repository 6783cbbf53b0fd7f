// The hook runner: one call of one hook of a loaded plug-in. Each call starts the
// plug-in's entry program as a new child process in a process group of its own, writes
// one JSON request on its standard input, collects its standard output and standard
// error, waits for it within the plug-in's time-out and reads its standard output as one
// reply envelope. A call leaves nothing behind: when it returns, no process it started
// (nor any descendant of one, also one that left the group with setsid) is running.
//
// Blocking: callers run it on the blocking pool. Any number of calls may run at once,
// from any threads; each has its own child, pipes and three I/O threads, and the
// LoadedPlugin is only read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/base/core_error.h"
#include "core/json/json.h"
#include "plugin/capability.h"
#include "plugin/loaded_plugin.h"
#include "plugin/plugin_error.h"

namespace kesta::plugin {

struct PluginRequest {
  std::string hook;  // "cover.download", "metadata.identify"
  Json payload;
};

// The reply envelope on the child's standard output.
struct PluginOutput {
  bool ok = false;
  Json data;                           // null when the member is missing
  std::optional<std::string> message;  // none when missing or null

  bool operator==(const PluginOutput&) const = default;
};

// A plug-in writing more than this is ended: covers travel as Base64 in the reply, so
// the reply's bound is generous; what a plug-in logs on standard error only ever shows
// in one error sentence.
inline constexpr std::size_t kPluginStdoutLimit = std::size_t{64} << 20;
inline constexpr std::size_t kPluginStderrLimit = std::size_t{1} << 20;

// {"hook":"…","payload":…} compact, without a line break, the members of every object
// inside the payload in ascending byte order of their keys.
std::string plugin_request_bytes(const PluginRequest& request);

// The envelope: exactly one JSON value (blanks around it allowed), an object with "ok"
// (required boolean), "data" (any value, null when missing) and "message" (text or
// null), or an array of those in that order; errors carry " at line L column C".
CoreResult<PluginOutput> read_plugin_output(std::string_view bytes);

// Runs one hook. Fails, in this order: capability not granted; the Wasm runtime; the
// folder or entry not found (io); the entry outside the folder (manifest); the child not
// started (io); the wait failing; the time-out ("plugin timed out"); an output over its
// limit; a pipe that cannot be read or written; a non-zero exit ("plugin exited with
// error: " and the standard error); an envelope that does not read (json). An envelope
// with ok false is still a successful return.
Result<PluginOutput, PluginError> run_plugin_hook(const LoadedPlugin& plugin, Capability capability,
                                                  const PluginRequest& request);

// What a caller makes of ok false: the message as sent, or "{hook} failed without a
// message", as a runtime error; a network error (with the message as its reason) when
// the reply's data says {"failure": "network"}: the plug-in found that the network could
// not be reached.
PluginError refused_by_plugin(const PluginOutput& output, std::string_view hook);

}  // namespace kesta::plugin
