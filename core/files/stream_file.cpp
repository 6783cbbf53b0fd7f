/*
 * Both overloads pass views into one heap buffer that the next read overwrites, so a callback must
 * copy whatever it keeps after returning.
 */
#include "core/files/stream_file.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/base/retry_on_eintr.h"

namespace kesta {

CoreResult<void> stream_file(int fd, const std::function<CoreResult<void>(std::string_view)>& each) {
  std::unique_ptr<char[]> buffer(new char[kStreamChunkBytes]);
  for (;;) {
    const ssize_t count = retry_on_eintr([&] { return ::read(fd, buffer.get(), kStreamChunkBytes); });
    if (count < 0) return fail(io_error_from_errno(errno));
    // Only a zero count ends the loop; a short read just makes a smaller piece, cut to the bytes
    // it returned.
    if (count == 0) return {};
    TRY(each(std::string_view(buffer.get(), static_cast<std::size_t>(count))));
  }
}

CoreResult<void> stream_file(RegularFile& file, const std::function<CoreResult<void>(std::string_view)>& each) {
  std::unique_ptr<char[]> buffer(new char[kStreamChunkBytes]);
  for (;;) {
    const std::size_t count = TRY(read_measured(file, std::span<char>(buffer.get(), kStreamChunkBytes)));
    if (count == 0) return {};
    TRY(each(std::string_view(buffer.get(), count)));
  }
}

}  // namespace kesta
