// AppState: the application state under the window host's management, one per process,
// made by the setup hook: the application handle, the result of preparing metadata
// lookup, the shared library and the EPUB files open for reading. Commands take it as
// their `state` parameter. The fields are fixed after setup; the library and the open
// files are reached only through their locks, so any thread may use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "app/shell/app_handle.h"
#include "core/concurrency/guarded.h"
#include "core/store/library.h"
#include "plugin/metadata_lookup.h"

namespace kesta::app {

// The one open Library, shared by AppState, the sync loop and every library job, and
// held alone by whoever locks it. A job that fails while holding it leaves it poisoned.
// The library's reader (open_library_reader) is a Library under a handle of its own.
using LibraryHandle = std::shared_ptr<Guarded<Library>>;

// File id -> path of the EPUB open for reading.
using OpenFiles = Guarded<std::map<std::int64_t, std::filesystem::path>>;

struct AppState {
  AppHandle app_handle;
  plugin::MetadataLookup metadata_lookup;
  LibraryHandle library_handle;
  // The read-only connection the page's list reads go through, so that they are answered
  // while the sync pass holds the library for long steps; the library itself when there
  // is none.
  LibraryHandle reader_handle;
  OpenFiles open_files;
  // The library's folder, which stays the same while the program runs: for work that
  // prepares files beside the library before it takes the library (an import's copy).
  OptionalFolder library_folder;

  AppState(AppHandle app, plugin::MetadataLookup lookup, LibraryHandle library, LibraryHandle reader = nullptr)
      : app_handle(std::move(app)),
        metadata_lookup(std::move(lookup)),
        library_handle(std::move(library)),
        reader_handle(reader ? std::move(reader) : library_handle),
        library_folder(folder_of(library_handle)) {}

 private:
  static OptionalFolder folder_of(const LibraryHandle& library) {
    if (!library) return std::nullopt;
    auto locked = library->lock();
    if (!locked.ok()) return std::nullopt;
    return locked.value()->folder;
  }
};

}  // namespace kesta::app
