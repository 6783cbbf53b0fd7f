// The plug-in manifest, kesta-plugin.toml: what a plug-in is, how it runs, which program
// to start and what it may be asked to do; and its reader. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "plugin/capability.h"
#include "plugin/plugin_error.h"

namespace kesta::plugin {

struct PluginManifest {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> author;
  std::optional<std::string> description;
  PluginRuntime runtime = PluginRuntime::Subprocess;
  std::string entry;                       // relative to the plug-in's folder
  std::vector<Capability> capabilities;    // a set, in the enumeration's order
  std::vector<std::string> network_allow;  // in file order; kept, never read

  bool has(Capability capability) const;
  bool operator==(const PluginManifest&) const = default;
};

// Reads the manifest text. Any fault (TOML syntax, a required key missing, a key given
// twice, a wrong type, an unknown runtime or capability) is a manifest error carrying
// the reader's whole message: "TOML parse error at line L, column C", the line with a
// caret under the fault, then the reason ("missing field `id`", "invalid type: integer
// `5`, expected a string", "unknown variant `Wasm`, expected `wasm` or `subprocess`",
// "duplicate key `id` in document root"), every line ending in a line break.
Result<PluginManifest, PluginError> parse_manifest(std::string_view text);

}  // namespace kesta::plugin
