#include "plugin/plugin_error.h"

namespace kesta::plugin {

std::string display_plugin_error(const PluginError& error) {
  switch (error.kind) {
    case PluginError::Kind::Io:
      return "io error: " + error.text;
    case PluginError::Kind::Manifest:
      return "manifest error: " + error.text;
    case PluginError::Kind::Policy:
      return "policy rejected plugin: " + error.text;
    case PluginError::Kind::Capability:
      return "capability not granted: " + std::string(capability_display_name(error.capability));
    case PluginError::Kind::Runtime:
      return "plugin runtime error: " + error.text;
    case PluginError::Kind::Json:
      return "json error: " + error.text;
    case PluginError::Kind::Network:
      return kNeedsConnectionText;
  }
  return error.text;
}

}  // namespace kesta::plugin
