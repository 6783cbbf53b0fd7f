/*
 * Picks an absolute cache folder from the environment and, once told to remember it, answers
 * lookups and builds the tools' environment from that choice instead of the live variable.
 */
#include "core/files/user_cache.h"

#include <cstdlib>
#include <optional>
#include <string_view>

extern char** environ;

namespace kesta {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> cache_home_from_environment() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return fs::path(cache);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".cache";
  return std::nullopt;
}

// Written once at start while the program has one thread, read afterwards.
bool remembered = false;
std::optional<fs::path> remembered_home;

}  // namespace

std::optional<fs::path> user_cache_home() {
  // The flag is separate because the remembered answer may itself be nothing, which must not fall
  // back to the changed environment.
  if (remembered) return remembered_home;
  return cache_home_from_environment();
}

std::vector<std::string> environment_for_tools() {
  constexpr std::string_view kCacheItem = "XDG_CACHE_HOME=";
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // Dropped even when no folder was remembered, so tools then get no XDG_CACHE_HOME at all.
    if (remembered && std::string_view(*entry).starts_with(kCacheItem)) continue;
    environment.emplace_back(*entry);
  }
  if (remembered && remembered_home) environment.push_back(std::string(kCacheItem) + remembered_home->string());
  return environment;
}

void remember_user_cache_home() {
  remembered_home = cache_home_from_environment();
  remembered = true;
}

}  // namespace kesta
