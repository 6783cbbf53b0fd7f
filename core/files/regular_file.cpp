#include "core/files/regular_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/retry_on_eintr.h"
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

namespace {

// File systems whose "regular" files the kernel writes as they are read: their measured
// size says nothing of what they hold.
bool made_up_by_the_kernel(int fd) {
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
      return true;
    default:
      return false;
  }
}

std::int64_t modified_time_ns(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

CoreResult<std::size_t> read_some(int fd, char* out, std::size_t room) {
  const ssize_t count = retry_on_eintr([&] { return ::read(fd, out, room); });
  if (count < 0) return fail(io_error_from_errno(errno));
  return static_cast<std::size_t>(count);
}

}  // namespace

CoreResult<RegularFile> open_regular_file(const std::filesystem::path& path) {
  return open_regular_file_at(AT_FDCWD, path, path, true);
}

CoreResult<RegularFile> open_regular_file_at(int folder, const std::filesystem::path& name,
                                             const std::filesystem::path& shown, bool follow_links) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer;
  // it is taken off again for a regular file, where it changes nothing anyway.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  FileDescriptor fd(::openat(folder, name.c_str(), flags));
  if (fd.get() < 0) {
    // A folder opens for reading on Linux, but other systems' errors say the same.
    if (errno == EISDIR || errno == ENXIO || (!follow_links && errno == ELOOP)) return fail(not_regular_file(shown));
    return fail(io_error_from_errno(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode) || made_up_by_the_kernel(fd.get())) return fail(not_regular_file(shown));
  int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail(io_error_from_errno(errno));
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size), shown, modified_time_ns(info), 0};
}

CoreResult<std::size_t> read_measured(RegularFile& file, std::span<char> out) {
  if (file.offset < file.size) {
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), file.size - file.offset));
    const std::size_t count = TRY(read_some(file.fd.get(), out.data(), room));
    // Ending before its measured size, the file was cut short meanwhile.
    if (count == 0 && room > 0) return fail(changed_while_read(file.path));
    file.offset += count;
    return count;
  }
  // At the measured end: the file must end there too, and not have been written since.
  char beyond = 0;
  if (TRY(read_some(file.fd.get(), &beyond, 1)) != 0) return fail(changed_while_read(file.path));
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0) return fail(io_error_from_errno(errno));
  if (static_cast<std::uint64_t>(info.st_size) != file.size || modified_time_ns(info) != file.modified_ns)
    return fail(changed_while_read(file.path));
  return std::size_t{0};
}

Result<std::size_t, int> read_full(int fd, std::span<char> out, std::optional<std::uint64_t> offset) {
  std::size_t got = 0;
  while (got < out.size()) {
    char* const at = out.data() + got;
    const std::size_t room = out.size() - got;
    const ssize_t count = retry_on_eintr(
        [&] { return offset ? ::pread(fd, at, room, static_cast<off_t>(*offset + got)) : ::read(fd, at, room); });
    if (count < 0) return fail(errno);
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return got;
}

CoreError not_regular_file(const std::filesystem::path& path) {
  // A sentence of its own: what stands at the path is no file to read or replace, which
  // says nothing of any file format.
  return CoreError::invalid(path_text(path) + " is not a regular file");
}

CoreError changed_while_read(const std::filesystem::path& path) {
  return CoreError::io(path_text(path) + " changed while it was read");
}

}  // namespace kesta
