/*
 * Assembles the whole AppContext from constants in the code plus the page files the caller passes
 * in. The updater's endpoint and key are stored as JSON under the config's plugins, and
 * updater_settings reads them back from that same place, so the key "updater" must match in both.
 * The page's permissions are built by their own function and placed in the result.
 */
#include "app/shell/built_in_config.h"

namespace kesta::app {

namespace {

constexpr const char* kUpdateEndpoint = "https://download.kesta.app/latest.json";
// A minisign public key file ("untrusted comment: minisign public key …" and the key
// line), in Base64: the key the releases' installers are signed with.
constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkM1ODMyQTM2RkVDM0RGNApSV1QwUGV4dm96SllMUGE1cVN2bHBhTE55"
    "aTVtVVA0akJBU3NxdnNDVkowdzFkMStRZ09Ec2pPdgo=";

}  // namespace

// The reference points into the context, so the context must outlive every use of it. The entry
// exists in a context made by build_generated_context.
const Json& updater_settings(const AppContext& context) { return context.config.plugins.at("updater"); }

platform::HostPermissions page_permissions() {
  platform::HostPermissions permissions;
  permissions.window_label = "main";
  // No name stands in both lists: toggling the maximised state is granted here, while maximize and
  // unmaximize are refused below.
  permissions.granted = {"host:dialog.open",
                         "host:dialog.save",
                         "host:window.set_theme",
                         "host:window.start_dragging",
                         "host:window.toggle_maximize",
                         "host:reader.open",
                         "host:reader.close",
                         "host:reader.show_messages",
                         "host:reader.scene"};
  permissions.refused = {"host:window.close",     "host:window.create",       "host:window.destroy",
                         "host:window.show",      "host:window.hide",         "host:window.set_focus",
                         "host:window.minimize",  "host:window.maximize",     "host:window.unmaximize",
                         "host:window.set_size",  "host:window.set_position", "host:window.set_fullscreen",
                         "host:window.set_title", "host:webview.create",      "host:webview.close",
                         "host:webview.set_zoom", "host:webview.print",       "host:updater.check",
                         "host:updater.download", "host:updater.install",     "host:app.exit"};
  return permissions;
}

AppContext build_generated_context(std::vector<platform::PageFile> page_files) {
  AppContext context;
  BuiltInConfig& config = context.config;
  // Fields not assigned here keep their initialisers: the product name, both content policies and
  // the empty asset_scope.
  config.identifier = "app.kesta.desktop";
  config.window = platform::WindowSettings{};
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../dist";
  config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  Json updater = Json::object();
  // A list even for one address, as the plugin settings' shape has it.
  updater["endpoints"] = Json::array({kUpdateEndpoint});
  updater["pubkey"] = kUpdaterPublicKey;
  config.plugins = Json::object();
  config.plugins["updater"] = std::move(updater);
  context.page_files = std::move(page_files);
  // The program carries no icon of its own to load: the window takes the desktop's.
  context.default_icon = std::nullopt;
  context.package = PackageInfo{};
  context.permissions = page_permissions();
  return context;
}

}  // namespace kesta::app
