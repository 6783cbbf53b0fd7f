// PluginError: the one error of every plug-in operation. Its display text ("manifest
// error: …", "policy rejected plugin: …") is what the page and standard error show.
// A plain value; any thread.
#pragma once

#include <string>

#include "plugin/capability.h"

namespace kesta::plugin {

struct PluginError {
  enum class Kind { Io, Manifest, Policy, Capability, Runtime, Json };

  Kind kind = Kind::Runtime;
  std::string text;                                  // what the error carries (not for Capability)
  Capability capability = Capability::MetadataRead;  // for Capability only

  static PluginError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static PluginError manifest(std::string text) { return {Kind::Manifest, std::move(text)}; }
  static PluginError policy(std::string text) { return {Kind::Policy, std::move(text)}; }
  static PluginError capability_not_granted(Capability c) { return {Kind::Capability, {}, c}; }
  static PluginError runtime(std::string text) { return {Kind::Runtime, std::move(text)}; }
  static PluginError json(std::string text) { return {Kind::Json, std::move(text)}; }

  bool operator==(const PluginError&) const = default;
};

// "io error: {}", "manifest error: {}", "policy rejected plugin: {}",
// "capability not granted: {}" (the capability's display name), "plugin runtime error: {}",
// "json error: {}".
std::string display_plugin_error(const PluginError& error);

}  // namespace kesta::plugin
