// PluginError: the one error of every plug-in operation. Its display text ("manifest
// error: …", "policy rejected plugin: …") is what the page and standard error show.
// A plain value; any thread.
#pragma once

#include <string>

#include "plugin/capability.h"

namespace kesta::plugin {

struct PluginError {
  // Network: the plug-in could not reach the network (offline, no name resolution); its
  // text is the plug-in's technical reason, for the log, not for the user.
  enum class Kind { Io, Manifest, Policy, Capability, Runtime, Json, Network };

  Kind kind = Kind::Runtime;
  std::string text;                                  // what the error carries (not for Capability)
  Capability capability = Capability::MetadataRead;  // for Capability only

  static PluginError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static PluginError manifest(std::string text) { return {Kind::Manifest, std::move(text)}; }
  static PluginError policy(std::string text) { return {Kind::Policy, std::move(text)}; }
  static PluginError capability_not_granted(Capability c) { return {Kind::Capability, {}, c}; }
  static PluginError runtime(std::string text) { return {Kind::Runtime, std::move(text)}; }
  static PluginError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static PluginError network(std::string text) { return {Kind::Network, std::move(text)}; }

  bool operator==(const PluginError&) const = default;
};

// "io error: {}", "manifest error: {}", "policy rejected plugin: {}",
// "capability not granted: {}" (the capability's display name), "plugin runtime error: {}",
// "json error: {}"; for Network, kNeedsConnectionText alone.
std::string display_plugin_error(const PluginError& error);

// What the user is told when a lookup failed because the network could not be reached.
inline constexpr const char* kNeedsConnectionText =
    "Looking up metadata and covers needs an internet connection. Connect to the internet and try again.";

}  // namespace kesta::plugin
