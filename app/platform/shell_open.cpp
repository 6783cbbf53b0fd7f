#include "app/platform/shell_open.h"

#include <cerrno>
#include <cstdio>

#include "app/platform/child_process.h"
#include "core/base/core_error.h"

namespace kesta::platform {

Result<void, std::string> open_in_shell(const std::string& target) {
  // xdg-open knows no end of its options, so a target that starts like one would be
  // read as an option: such a target is never handed over.
  if (target.starts_with('-')) return fail("cannot open " + target + ": it would be read as an option");
  // xdg-open itself ends as soon as it has handed the target on.
  auto started = start_detached({"xdg-open", target});
  if (!started.ok()) return fail(os_error_text(started.error()));
  return {};
}

Result<void, std::string> open_folder_in_shell(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return fail(os_error_text(error.value()));
  return open_in_shell(absolute.string());
}

std::string shell_open_sentence(const std::string& target, const std::string& error) {
  std::fprintf(stderr, "opening %s failed: %s\n", target.c_str(), error.c_str());
  if (error == os_error_text(ENOENT))
    return "Kesta could not open " + target +
           ". Install xdg-utils, which opens links and folders in the programs of the desktop.";
  return "Kesta could not open " + target + ".";
}

}  // namespace kesta::platform
