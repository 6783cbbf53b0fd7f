/*
 * Settles the cache folder and session bus address in the process environment, which later bus
 * checks then read back.
 */
#include "app/platform/session_environment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "core/files/user_cache.h"

namespace kesta::platform {

namespace fs = std::filesystem;

bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A non-empty address decides alone, without a look at the socket: once "disabled:" is set,
  // later calls return false.
  if (address != nullptr && *address != '\0') return std::string_view(address) != kNoSessionBus;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

SessionEnvironment prepare_session_environment() {
  SessionEnvironment found;
  // Must run before XDG_CACHE_HOME is replaced below, or the user's own folder would be lost.
  remember_user_cache_home();
  if (std::optional<fs::path> user_cache = user_cache_home()) {
    fs::path own = *user_cache / "Kesta" / "toolkit";
    std::error_code ignored;
    // A failure is dropped: the variable names this folder even if it could not be made.
    fs::create_directories(own, ignored);
    ::chmod(own.c_str(), 0700);
    setenv("XDG_CACHE_HOME", own.c_str(), 1);
    found.toolkit_cache = own;
  }
  found.bus = session_bus_known();
  if (!found.bus) setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, 1);
  return found;
}

}  // namespace kesta::platform
