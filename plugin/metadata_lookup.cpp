#include "plugin/metadata_lookup.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/base/core_error.h"
#include "core/files/inner_folder.h"

namespace kesta::plugin {

namespace fs = std::filesystem;

namespace {

// Exists (following links) and is a file; any error of the test counts as no.
bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<fs::path> calibre_debug_candidates() {
  std::vector<fs::path> candidates;
  candidates.emplace_back("/Applications/calibre.app/Contents/MacOS/calibre-debug");
  if (auto home = env_text("HOME"))
    candidates.push_back(fs::path(*home) / "Applications/calibre.app/Contents/MacOS/calibre-debug");
  candidates.emplace_back("/opt/calibre/calibre-debug");
  candidates.emplace_back("/usr/bin/calibre-debug");
  candidates.emplace_back("/usr/local/bin/calibre-debug");
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    if (auto folder = env_text(variable)) candidates.push_back(fs::path(*folder) / "Calibre2/calibre-debug.exe");
  }
  if (auto path = env_text("PATH")) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = path->find(':', start);
      std::string entry = path->substr(start, end == std::string::npos ? std::string::npos : end - start);
      candidates.push_back(fs::path(entry) / "calibre-debug");
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return candidates;
}

std::optional<fs::path> find_calibre_debug() {
  std::optional<std::string> chosen = env_text("KESTA_CALIBRE_DEBUG");
  if (chosen && !chosen->empty()) {
    if (is_plain_file(*chosen)) return fs::path(*chosen);
    return std::nullopt;
  }
  for (const fs::path& candidate : calibre_debug_candidates()) {
    if (is_plain_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_calibre_bridge(const std::optional<fs::path>& resources) {
  std::vector<fs::path> candidates;
  std::optional<std::string> plugins = env_text("KESTA_PLUGINS_DIR");
  if (plugins && !plugins->empty()) candidates.push_back(fs::path(*plugins) / kCalibreBridgeId);
  if (resources) candidates.push_back(*resources / "plugins" / kCalibreBridgeId);
  for (const fs::path& candidate : candidates) {
    if (is_plain_file(candidate / kManifestFileName)) return candidate;
  }
  return std::nullopt;
}

Result<std::shared_ptr<const LoadedPlugin>, PluginError> load_calibre_bridge(const fs::path& bridge_folder,
                                                                             const fs::path& library_folder,
                                                                             const fs::path& calibre_debug) {
  fs::path data_folder = library_folder / "plugin-data" / kCalibreBridgeId;
  LoadedPlugin plugin = TRY(load_plugin(bridge_folder));
  if (plugin.manifest.id != kCalibreBridgeId) {
    return fail(PluginError::manifest(std::string("expected the ") + kCalibreBridgeId + " plugin in " +
                                      bridge_folder.string()));
  }
  // The plug-in writes in its folder of the library: no link planted there may lead
  // it elsewhere.
  std::error_code error;
  fs::create_directories(library_folder, error);
  if (error) return fail(PluginError::io(os_error_text(error.value())));
  if (auto made = make_inner_folder(library_folder, fs::path("plugin-data") / kCalibreBridgeId); !made.ok())
    return fail(PluginError::io(made.error().text));
  plugin = add_plugin_env(std::move(plugin), "KESTA_PLUGIN_DATA", data_folder.string());
  plugin = add_plugin_env(std::move(plugin), "KESTA_CALIBRE_DEBUG", calibre_debug.string());
  plugin.timeout = kCalibreBridgeTimeout;
  return std::shared_ptr<const LoadedPlugin>(std::make_shared<LoadedPlugin>(std::move(plugin)));
}

MetadataLookup prepare_metadata_lookup(const fs::path& library_folder, const std::optional<fs::path>& resources) {
  MetadataLookup result;
  std::optional<fs::path> calibre_debug = find_calibre_debug();
  if (!calibre_debug) {
    result = std::string(kInstallCalibreText);
  } else if (std::optional<fs::path> bridge = find_calibre_bridge(resources); !bridge) {
    result = std::string(kBridgeMissingText);
  } else {
    auto loaded = load_calibre_bridge(*bridge, library_folder, *calibre_debug);
    if (loaded) {
      result = std::move(loaded).value();
    } else {
      result = "Could not load the Calibre bridge: " + display_plugin_error(loaded.error());
    }
  }
  if (const std::string* sentence = std::get_if<std::string>(&result)) {
    std::fprintf(stderr, "metadata lookup unavailable: %s\n", sentence->c_str());
    std::fflush(stderr);
  }
  return result;
}

}  // namespace kesta::plugin
