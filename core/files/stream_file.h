// Reading an open file from its current position to its end in pieces of a fixed size,
// so that memory stays the same whatever the file's size. Any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/base/core_error.h"
#include "core/files/regular_file.h"

namespace kesta {

// The size of the pieces: large enough that the calls cost little beside the copying.
inline constexpr std::size_t kStreamChunkBytes = std::size_t{1} << 20;

// Calls `each` with every piece read, in order, until the end of the file; the first
// failing call ends the stream with its error. A read that fails is Io.
CoreResult<void> stream_file(int fd, const std::function<CoreResult<void>(std::string_view)>& each);

// The same for a file opened by open_regular_file, read as read_measured reads it: up to
// the size it measured when opened, and changed_while_read when it is no longer so.
CoreResult<void> stream_file(RegularFile& file, const std::function<CoreResult<void>(std::string_view)>& each);

}  // namespace kesta
