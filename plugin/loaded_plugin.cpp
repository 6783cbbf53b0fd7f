/*
 * Turns a plug-in folder into a LoadedPlugin: the manifest's bytes are read under a size cap,
 * checked as UTF-8, parsed and held against the policy, and only then joined with the folder. The
 * first step that fails ends the load with its own PluginError, so a caller gets a checked plug-in
 * or none. Environment entries come later, by passing the value through add_plugin_env.
 */
#include "plugin/loaded_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/base/core_error.h"
#include "core/files/regular_file.h"
#include "core/text/utf8.h"
#include "plugin/plugin_policy.h"

namespace kesta::plugin {

LoadedPlugin make_loaded_plugin(std::filesystem::path folder, PluginManifest manifest) {
  LoadedPlugin plugin;
  plugin.folder = std::move(folder);
  plugin.manifest = std::move(manifest);
  return plugin;
}

// The plug-in comes in and goes out by value: the caller must keep the returned one, as a named
// argument that was not moved in stays without the new entry.
LoadedPlugin add_plugin_env(LoadedPlugin plugin, std::string name, std::string value) {
  plugin.env.emplace_back(std::move(name), std::move(value));
  return plugin;
}

namespace {

// The manifest's bytes: at most kManifestSizeLimit of them, read from a regular file.
Result<std::string, PluginError> read_manifest_file(const std::filesystem::path& file) {
  // O_NONBLOCK keeps the open from waiting forever when the name is a FIFO without a writer; the
  // file type check below then turns it away. O_CLOEXEC keeps the descriptor out of programs that
  // other threads start meanwhile.
  FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = opened.get();
  if (fd < 0) return fail(PluginError::io(os_error_text(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(PluginError::io(os_error_text(errno)));
  if (!S_ISREG(info.st_mode)) return fail(PluginError::io(std::string(kManifestFileName) + " is not a file"));
  const std::string too_large =
      std::string(kManifestFileName) + " is larger than " + std::to_string(kManifestSizeLimit >> 10) + " KiB";
  if (static_cast<std::uint64_t>(info.st_size) > kManifestSizeLimit) return fail(PluginError::manifest(too_large));
  // The size may change while it is read: the reading stops one byte past the cap.
  std::string text(kManifestSizeLimit + 1, '\0');
  std::size_t got = 0;
  // One read may bring fewer bytes than asked for, so the loop runs to the end of the file or a
  // full buffer. A file of exactly 65536 bytes passes; a 65537th byte shows that it grew after
  // fstat.
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(PluginError::io(os_error_text(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kManifestSizeLimit) return fail(PluginError::manifest(too_large));
  text.resize(got);
  return text;
}

}  // namespace

Result<LoadedPlugin, PluginError> load_plugin(const std::filesystem::path& folder) {
  std::string text = TRY(read_manifest_file(folder / kManifestFileName));
  if (!is_valid_utf8(text)) return fail(PluginError::io("stream did not contain valid UTF-8"));
  PluginManifest manifest = TRY(parse_manifest(text));
  TRY(check_policy(manifest));
  return make_loaded_plugin(folder, std::move(manifest));
}

}  // namespace kesta::plugin
