#include "plugin/loaded_plugin.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/base/core_error.h"
#include "core/text/utf8.h"
#include "plugin/plugin_policy.h"

namespace kesta::plugin {

LoadedPlugin make_loaded_plugin(std::filesystem::path folder, PluginManifest manifest) {
  LoadedPlugin plugin;
  plugin.folder = std::move(folder);
  plugin.manifest = std::move(manifest);
  return plugin;
}

LoadedPlugin add_plugin_env(LoadedPlugin plugin, std::string name, std::string value) {
  plugin.env.emplace_back(std::move(name), std::move(value));
  return plugin;
}

Result<LoadedPlugin, PluginError> load_plugin(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / kManifestFileName;
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(PluginError::io(os_error_text(errno != 0 ? errno : ENOENT)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(PluginError::io(os_error_text(errno != 0 ? errno : EIO)));
  if (!is_valid_utf8(text)) return fail(PluginError::io("stream did not contain valid UTF-8"));
  PluginManifest manifest = TRY(parse_manifest(text));
  TRY(check_policy(manifest));
  return make_loaded_plugin(folder, std::move(manifest));
}

}  // namespace kesta::plugin
