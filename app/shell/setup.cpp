#include "app/shell/setup.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/platform/background_thread.h"
#include "app/shell/library_folder.h"
#include "app/sync/sync_state.h"
#include "core/backup/write_backup.h"
#include "core/base/core_error.h"
#include "core/concurrency/job_pool.h"
#include "core/store/library.h"
#include "core/files/write_records.h"
#include "core/store/scaled_covers.h"

namespace kesta::app {

namespace fs = std::filesystem;

namespace {

bool full_covers_requested() {
  const char* value = std::getenv("KESTA_FULL_COVERS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

Result<void, std::string> setup(const AppHandle& app, const SetupHost& host) {
  fs::path folder = choose_library_folder();
  // The page loads stored covers by their paths, and nothing else of the library: the
  // database, the book files and whatever else the folder holds stay out of its reach.
  // The cards' scaled covers are kept beside them, unless the environment asks for
  // full covers everywhere (to compare the two in the library window's benchmark).
  std::optional<fs::path> thumbnails;
  if (!full_covers_requested()) thumbnails = folder / kThumbnailFolderName;
  TRY(host.allow_asset_folder(folder / "covers", thumbnails));
  // Opened first: the opening refuses a library whose own folders are links, before
  // anything is made through one.
  CoreResult<Library> library = open_library(folder);
  if (!library) return fail(library.error().display());
  for (const char* name : {"books", "covers"}) {
    std::error_code error;
    fs::create_directories(folder / name, error);
    if (error) return fail(io_error(error).display());
  }
  plugin::MetadataLookup lookup = plugin::prepare_metadata_lookup(folder, host.resource_folder);
  auto handle = std::make_shared<Guarded<Library>>(std::move(library).value());
  // Without a reader the list reads go through the library, as every other job does.
  LibraryHandle reader;
  if (CoreResult<Library> opened = open_library_reader(folder); opened.ok())
    reader = std::make_shared<Guarded<Library>>(std::move(opened).value());
  // Scaled covers that no cover names any more go, in the background: the first time a
  // large library is pruned its covers are all read once, which for a library of many
  // thousands of books keeps several processors busy for many seconds. At the lowest
  // priority, so that the window's first load never waits for a processor because of it.
  // Its steps under the library lock run at the usual priority on the blocking pool: a
  // thread of the lowest one holding the lock on a busy machine would hold up every
  // command of the window waiting for it.
  platform::run_in_background([handle] {
    (void)prune_scaled_covers([&handle](const LibraryStep& step) -> CoreResult<void> {
      auto done = JobPool::shared().run([&]() -> CoreResult<void> {
        auto locked = handle->lock();
        if (!locked.ok()) return fail(CoreError::invalid(std::move(locked).error()));
        return step(**locked);
      });
      if (!done.ok()) return fail(CoreError::invalid(std::move(done).error()));
      return std::move(done).value();
    });
  });
  // Temporary files that a backup or an export killed while it wrote left beside its
  // destination go, in the background: they may lie on a slow or network disk.
  if (std::optional<fs::path> records = write_records_folder())
    platform::run_in_background([records = *records] { remove_killed_writes_leftovers(records); });
  // Sync before the loop and before AppState: whoever reaches AppState finds Sync too.
  app.manage(std::make_shared<Sync>());
  host.start_sync_loop(app, handle);
  app.manage(std::make_shared<AppState>(app, std::move(lookup), handle, std::move(reader)));
  return {};
}

}  // namespace kesta::app
