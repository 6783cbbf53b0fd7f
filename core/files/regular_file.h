// A file a user named, opened for reading only when it is a regular file. Such a path
// may name a FIFO (opening it would wait for a writer forever), a device that never
// ends (/dev/zero), a socket or a folder; these are refused before a byte is read. The
// check is made on the open descriptor, so the file read is the file judged. Links are
// followed: a link to a regular file is a regular file. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "core/base/core_error.h"

namespace kesta {

// An open descriptor, closed with the object unless released.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct RegularFile {
  FileDescriptor fd;
  std::uint64_t size = 0;  // as the file measured when it was opened
};

// Opens the file for reading, without waiting on a FIFO. Anything but a regular file is
// not_regular_file(path); a file that cannot be opened or measured is Io.
CoreResult<RegularFile> open_regular_file(const std::filesystem::path& path);

// Unsupported "{path} is not a regular file".
CoreError not_regular_file(const std::filesystem::path& path);

}  // namespace kesta
