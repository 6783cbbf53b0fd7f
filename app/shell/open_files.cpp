/*
 * Stores and looks up paths by file id in one shared map, each function holding the map's lock
 * until it returns.
 */
#include "app/shell/open_files.h"

namespace kesta::app {

Result<void, std::string> register_open_file(AppState& state, std::int64_t file_id, std::filesystem::path path) {
  auto locked = state.open_files.lock();
  if (!locked.ok()) return fail(std::move(locked).error());
  (*locked.value())[file_id] = std::move(path);
  return {};
}

Result<std::filesystem::path, std::string> open_file_path(AppState& state, std::int64_t file_id) {
  auto locked = state.open_files.lock();
  if (!locked.ok()) return fail(std::move(locked).error());
  const auto& files = *locked.value();
  auto found = files.find(file_id);
  if (found == files.end()) return fail(std::string("this book is not open"));
  // Copied out while the lock is held, so replacing the entry later leaves the caller's path
  // unchanged.
  return found->second;
}

}  // namespace kesta::app
