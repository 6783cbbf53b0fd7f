// Reading a whole file into memory. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/core_error.h"

namespace kesta {

// The file's bytes, or Io with the system's message.
CoreResult<std::string> read_whole_file(const std::filesystem::path& path);

// The same, but nothing when the file or a folder on its path does not exist: for
// files whose absence means "use the defaults". Every other failure is Io.
CoreResult<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

}  // namespace kesta
