// The built-in configuration: everything the window host needs, assembled once at
// start-up into AppContext (no file, registry or environment is read): the identity, the
// one window "main", the content security policies, the development and packaging
// settings, the updater's settings, the page's files and the page's permissions.
// build_generated_context() runs on the configuration thread; the value is read-only
// afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/page_assets.h"
#include "app/platform/window_host.h"
#include "core/json/json.h"
#include "core/version/version.h"

namespace kesta::app {

inline constexpr const char* kProductionPolicy =
    "default-src 'self' ipc: http://ipc.localhost; img-src 'self' asset: http://asset.localhost book: "
    "http://book.localhost data:; style-src 'self' 'unsafe-inline' book: http://book.localhost; font-src "
    "'self' book: http://book.localhost data:";

inline constexpr const char* kDevelopmentPolicy =
    "default-src 'self' ipc: http://ipc.localhost ws://localhost:1420; img-src 'self' asset: "
    "http://asset.localhost book: http://book.localhost data:; style-src 'self' 'unsafe-inline' book: "
    "http://book.localhost; font-src 'self' book: http://book.localhost data:; script-src 'self' "
    "'unsafe-inline' 'unsafe-eval'";

struct PackageInfo {
  std::string name = "Kesta";
  std::string version = std::string(kesta_version());
  std::string authors;
  std::string description;
  std::string package_name = "kesta-app";
};

struct BuiltInConfig {
  std::string product_name = "Kesta";
  std::string identifier;
  platform::WindowSettings window;
  std::string production_policy = kProductionPolicy;
  std::string development_policy = kDevelopmentPolicy;
  std::vector<std::string> asset_scope;  // allows no path: setup adds the library folder
  std::string dev_url;                   // the development server
  std::string frontend_dist;             // the built page, embedded as the page's files
  std::vector<std::string> icon_files;   // packaging only
  Json plugins;                          // {"updater": {"endpoints": [...], "pubkey": "..."}}
};

// An RGBA image.
struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct AppContext {
  BuiltInConfig config;
  PackageInfo package;
  std::optional<WindowIcon> default_icon;
  std::vector<platform::PageFile> page_files;
  platform::HostPermissions permissions;
};

// The updater's one endpoint and public key (the Base64 text of a minisign public key file).
const Json& updater_settings(const AppContext& context);

// The page's grants: for local pages of the window "main", the host's native dialogs,
// setting the window theme, dragging the window and its maximise toggle. The window's
// other operations (closing, resizing, …) and the updater's are refused.
platform::HostPermissions page_permissions();

AppContext build_generated_context(std::vector<platform::PageFile> page_files);

}  // namespace kesta::app
