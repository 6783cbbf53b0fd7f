// The policy that refuses plug-ins advertising the removal or bypassing of DRM. Pure
// function; any thread.
#pragma once

#include <array>
#include <string_view>

#include "core/base/result.h"
#include "plugin/plugin_error.h"
#include "plugin/plugin_manifest.h"

namespace kesta::plugin {

// Tested in this order; the first found in the manifest's text refuses the plug-in.
inline constexpr std::array<std::string_view, 8> kProhibitedPhrases = {
    "dedrm", "de-drm", "remove drm", "strip drm", "drm removal", "circumvent", "decrypt book", "unlock drm"};

// Joins id, name, description (empty when absent) and entry with single blanks, lower-cases
// the text (full Unicode lower-casing) and looks for each phrase as a plain substring.
// Refusal: the policy error "plugin advertises prohibited DRM-circumvention functionality
// ('{phrase}'); Kesta does not support removing or bypassing DRM".
Result<void, PluginError> check_policy(const PluginManifest& manifest);

}  // namespace kesta::plugin
