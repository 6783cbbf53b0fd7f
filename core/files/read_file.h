// Reading a whole file into memory: for files the program keeps and knows to be small,
// and for a user's file only where all of it is needed at once. Only regular files are
// read (see regular_file.h). Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/core_error.h"

namespace kesta {

// The file's bytes; not_regular_file for anything but a regular file; else Io with the
// system's message.
CoreResult<std::string> read_whole_file(const std::filesystem::path& path);

// The same for a file that may be of any size: one larger than max_bytes (as measured
// when opened) fails with `too_large`, holding no more. A file is read up to the size it
// measured when opened; one that changes meanwhile is changed_while_read.
CoreResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                        const CoreError& too_large);

// The same, but nothing when the file or a folder on its path does not exist: for
// files whose absence means "use the defaults". Every other failure is Io.
CoreResult<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

// The bytes of a file the kernel writes as it is read (/proc/self/mountinfo, a value in
// /sys): it measures 0 bytes, so it is read to its end, up to kMaxSystemFileBytes. Only
// for the system's own files at paths the program names, never for a user's or a
// library's file, which open_regular_file refuses from these file systems.
inline constexpr std::uint64_t kMaxSystemFileBytes = std::uint64_t{16} << 20;
CoreResult<std::string> read_system_file(const std::filesystem::path& path);

}  // namespace kesta
