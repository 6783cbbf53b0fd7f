// Finding calibre's calibre-debug tool and the calibre bridge plug-in, once, at start-up,
// and keeping either the ready bridge or the sentence that says why metadata lookup is
// unavailable. Runs on the start-up thread; the result is read-only afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "plugin/loaded_plugin.h"
#include "plugin/plugin_error.h"

namespace kesta::plugin {

inline constexpr const char* kCalibreBridgeId = "calibre-bridge";
inline constexpr std::chrono::seconds kCalibreBridgeTimeout{90};

inline constexpr const char* kInstallCalibreText =
    "Install Calibre (calibre-ebook.com) to look up metadata and covers.";
inline constexpr const char* kBridgeMissingText = "The Calibre bridge plugin is missing from this build.";

// The loaded calibre bridge, or the sentence that tells why lookup is unavailable.
using MetadataLookup = std::variant<std::shared_ptr<const LoadedPlugin>, std::string>;

// KESTA_CALIBRE_DEBUG when set and not empty (a regular file, else nothing; no search);
// otherwise the first regular file among the places calibre installs to and the
// folders of PATH.
std::optional<std::filesystem::path> find_calibre_debug();

// The places searched when KESTA_CALIBRE_DEBUG is unset or empty, in the order they are
// tried: calibre's macOS places, /opt/calibre, /usr/bin, /usr/local/bin, the Windows
// installation folders, then every folder of PATH.
std::vector<std::filesystem::path> calibre_debug_candidates();

// KESTA_PLUGINS_DIR/calibre-bridge, then <resource folder>/plugins/calibre-bridge: the
// first that holds a regular file kesta-plugin.toml.
std::optional<std::filesystem::path> find_calibre_bridge(const std::optional<std::filesystem::path>& resources);

// Loads the bridge, checks its id, creates <library>/plugin-data/calibre-bridge, adds
// KESTA_PLUGIN_DATA and KESTA_CALIBRE_DEBUG to its environment and sets 90 seconds.
Result<std::shared_ptr<const LoadedPlugin>, PluginError> load_calibre_bridge(
    const std::filesystem::path& bridge_folder, const std::filesystem::path& library_folder,
    const std::filesystem::path& calibre_debug);

// The whole step; writes "metadata lookup unavailable: {}" to standard error when the
// result is a sentence.
MetadataLookup prepare_metadata_lookup(const std::filesystem::path& library_folder,
                                       const std::optional<std::filesystem::path>& resources);

}  // namespace kesta::plugin
