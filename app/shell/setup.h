// The setup hook: runs once on the main thread after the window "main" exists and
// before any command of the page is delivered. It chooses the library folder, lets the
// page load the covers stored in it, opens the store (which refuses a library whose own
// files or folders are symbolic links), creates `books` and `covers`, prepares metadata
// lookup, manages Sync, starts the sync loop and manages AppState.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/shell/app_handle.h"
#include "app/shell/app_state.h"
#include "core/base/result.h"

namespace kesta::app {

// What setup needs of the window host and the runtime.
struct SetupHost {
  // Lets the page load files below the folder through the asset facility, scaled
  // copies of its images kept in the second folder when given.
  std::function<Result<void, std::string>(const std::filesystem::path&, const std::optional<std::filesystem::path>&)>
      allow_asset_folder;
  // The folder that holds the program's resources (plug-ins), when known.
  std::optional<std::filesystem::path> resource_folder;
  // Starts the sync loop (it runs until the process ends).
  std::function<void(const AppHandle&, const LibraryHandle&)> start_sync_loop;
};

// The error's text is what follows "Failed to setup app: " when start-up ends.
Result<void, std::string> setup(const AppHandle& app, const SetupHost& host);

}  // namespace kesta::app
