// What a plug-in may be asked to do (its manifest's `capabilities`) and how it runs
// (`runtime`), with their manifest names and display names. Constants; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kesta::plugin {

enum class Capability {
  MetadataRead,
  MetadataWrite,
  FormatInspect,
  FormatConvertOpen,
  CoverFetch,
  CatalogSync,
  ReaderEnhance,
  Network,
};

inline constexpr std::array<std::string_view, 8> kCapabilityNames = {
    "metadata-read", "metadata-write", "format-inspect", "format-convert-open",
    "cover-fetch",   "catalog-sync",   "reader-enhance", "network"};

// "metadata-read" -> MetadataRead; nothing for another text.
std::optional<Capability> capability_from_manifest_name(std::string_view name);
std::string_view capability_manifest_name(Capability capability);
// MetadataRead -> "MetadataRead": what error texts show.
std::string_view capability_display_name(Capability capability);

enum class PluginRuntime { Wasm, Subprocess };

inline constexpr std::array<std::string_view, 2> kRuntimeNames = {"wasm", "subprocess"};

}  // namespace kesta::plugin
