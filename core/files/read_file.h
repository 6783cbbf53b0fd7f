// Reading a whole file into memory. Any thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/core_error.h"

namespace kesta {

// The file's bytes, or Io with the system's message.
CoreResult<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kesta
