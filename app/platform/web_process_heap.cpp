#include "app/platform/web_process_heap.h"

#include <cstdlib>
#include <string_view>

namespace kesta::platform {

namespace {

// Setting the threshold at all stops its growth and keeps the trimming at glibc's default
// of 128 KiB. With the threshold itself at 128 KiB too, the web view loads 100,000 books
// about 0.8 s more slowly (blocks of a few hundred kilobytes mapped and unmapped over and
// over); at 4 MiB it loads as quickly as before and holds about as little.
constexpr std::string_view kFixedThreshold = "glibc.malloc.mmap_threshold=4194304";

bool sets_a_threshold(std::string_view settings) {
  while (!settings.empty()) {
    std::size_t end = settings.find(':');
    std::string_view setting = settings.substr(0, end);
    std::string_view name = setting.substr(0, setting.find('='));
    if (name == "glibc.malloc.mmap_threshold" || name == "glibc.malloc.trim_threshold") return true;
    if (end == std::string_view::npos) break;
    settings.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> tunables_with_fixed_threshold(const char* user_settings) {
  std::string_view user = user_settings == nullptr ? std::string_view() : std::string_view(user_settings);
  if (sets_a_threshold(user)) return std::nullopt;
  std::string value(user);
  if (!value.empty()) value += ':';
  value += kFixedThreshold;
  return value;
}

void fix_heap_threshold_of_child_processes() {
  // The older variables of the same settings count as the user's choice too.
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr || std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr) return;
  if (std::optional<std::string> value = tunables_with_fixed_threshold(std::getenv(kTunablesVariable)))
    setenv(kTunablesVariable, value->c_str(), 1);
}

void bound_script_garbage_of_child_processes() { setenv(kScriptBudgetVariable, kScriptBudgetBytes, 0); }

}  // namespace kesta::platform
