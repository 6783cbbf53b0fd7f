#include "plugin/plugin_policy.h"

#include <string>

#include "core/text/unicode.h"

namespace kesta::plugin {

Result<void, PluginError> check_policy(const PluginManifest& manifest) {
  std::string text = manifest.id + " " + manifest.name + " " + manifest.description.value_or("") + " " + manifest.entry;
  // Full Unicode lower-casing, so that no letter case can hide a phrase.
  std::string folded = to_lower(text);
  for (std::string_view phrase : kProhibitedPhrases) {
    if (folded.find(phrase) != std::string::npos) {
      return fail(PluginError::policy("plugin advertises prohibited DRM-circumvention functionality ('" +
                                      std::string(phrase) + "'); Kesta does not support removing or bypassing DRM"));
    }
  }
  return {};
}

}  // namespace kesta::plugin
