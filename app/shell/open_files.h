// The registry of EPUB files opened for reading (AppState's open_files): open_book adds
// a file, read_book_file and the book scheme serve entries only of registered files.
// Entries live until the program ends. Each call holds the registry's mutex for one map
// operation and never together with the Library lock; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/shell/app_state.h"
#include "core/base/result.h"

namespace kesta::app {

// Adds the file or replaces its path; a poisoned lock answers its sentence.
Result<void, std::string> register_open_file(AppState& state, std::int64_t file_id, std::filesystem::path path);

// The registered path; "this book is not open" for an id not registered in this run.
Result<std::filesystem::path, std::string> open_file_path(AppState& state, std::int64_t file_id);

}  // namespace kesta::app
