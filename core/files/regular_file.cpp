#include "core/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text/path_text.h"

namespace kesta {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

CoreResult<RegularFile> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer;
  // it is taken off again for a regular file, where it changes nothing anyway.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    // A folder opens for reading on Linux, but other systems' errors say the same.
    if (errno == EISDIR || errno == ENXIO) return fail(not_regular_file(path));
    return fail(io_error_from_errno(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return fail(not_regular_file(path));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(io_error_from_errno(errno));
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

CoreError not_regular_file(const std::filesystem::path& path) {
  return CoreError::unsupported(path_text(path) + " is not a regular file");
}

}  // namespace kesta
