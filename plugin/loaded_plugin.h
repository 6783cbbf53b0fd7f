// A plug-in ready to run: its folder, its checked manifest, the environment variables its
// process gets on top of the program's own, and the time-out of one hook run. Built once
// by its owner, completed (environment, time-out), then shared read-only: any number of
// threads may read a shared LoadedPlugin without a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "plugin/plugin_error.h"
#include "plugin/plugin_manifest.h"

namespace kesta::plugin {

inline constexpr std::chrono::seconds kDefaultPluginTimeout{30};
inline constexpr const char* kManifestFileName = "kesta-plugin.toml";

struct LoadedPlugin {
  std::filesystem::path folder;  // as the loader was given it: not made absolute
  PluginManifest manifest;
  std::vector<std::pair<std::string, std::string>> env;  // in the order added
  std::chrono::nanoseconds timeout = kDefaultPluginTimeout;
};

// A new LoadedPlugin: no extra environment, a time-out of 30 seconds.
LoadedPlugin make_loaded_plugin(std::filesystem::path folder, PluginManifest manifest);

// Appends (name, value) to env; a name already there is added again. Cannot fail.
LoadedPlugin add_plugin_env(LoadedPlugin plugin, std::string name, std::string value);

// A manifest is a few hundred bytes; one larger than this is refused before it is read,
// so a planted file of any size costs neither time nor memory.
inline constexpr std::size_t kManifestSizeLimit = std::size_t{64} << 10;

// Reads kesta-plugin.toml in the folder (an unreadable file, one that is not a regular
// file or text that is not UTF-8 is an io error; a file over kManifestSizeLimit a
// manifest error), parses and checks it. Writes nothing.
Result<LoadedPlugin, PluginError> load_plugin(const std::filesystem::path& folder);

}  // namespace kesta::plugin
