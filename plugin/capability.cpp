/*
 * Translates capabilities to and from text by using the enumerator's value as the index into
 * parallel name tables.
 */
#include "plugin/capability.h"

namespace kesta::plugin {

namespace {
// Same order as the Capability enumerators: CoverFetch is 4, so "CoverFetch" must stay at index 4.
constexpr std::array<std::string_view, 8> kDisplayNames = {"MetadataRead",      "MetadataWrite", "FormatInspect",
                                                           "FormatConvertOpen", "CoverFetch",    "CatalogSync",
                                                           "ReaderEnhance",     "Network"};
}

std::optional<Capability> capability_from_manifest_name(std::string_view name) {
  for (std::size_t i = 0; i < kCapabilityNames.size(); ++i) {
    if (kCapabilityNames[i] == name) return static_cast<Capability>(i);
  }
  return std::nullopt;
}

std::string_view capability_manifest_name(Capability capability) {
  // The index is not checked, so the value must be a declared enumerator, 0 to 7.
  return kCapabilityNames[static_cast<std::size_t>(capability)];
}

std::string_view capability_display_name(Capability capability) {
  return kDisplayNames[static_cast<std::size_t>(capability)];
}

}  // namespace kesta::plugin
