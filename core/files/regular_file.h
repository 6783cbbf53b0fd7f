// A file a user named or a library folder holds, opened for reading only when it is a
// regular file. Such a path may name a FIFO (opening it would wait for a writer
// forever), a device that never ends (/dev/zero), a socket, a folder, or a file the
// kernel makes up as it is read (/proc, /sys: it measures 0 bytes and reads more, up
// to hundreds of gigabytes for /proc/self/pagemap); these are refused before a byte is
// read. The check is made on the open descriptor, so the file read is the file judged,
// and the open never waits. Links are followed: a link to a regular file is a regular
// file. Every such path is opened here and nowhere else. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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
  std::filesystem::path path;
  std::int64_t modified_ns = 0;  // its modification time when it was opened
  std::uint64_t offset = 0;      // what read_measured has read so far
};

// Opens the file for reading, without waiting on a FIFO. Anything but a regular file is
// not_regular_file(path); a file that cannot be opened or measured is Io.
CoreResult<RegularFile> open_regular_file(const std::filesystem::path& path);

// The same for `name` in the folder open at `folder` (AT_FDCWD: `name` is a path), the
// file known as `shown` in errors and in the result. Without `follow_links`, a link at
// `name` is not_regular_file(shown) too.
CoreResult<RegularFile> open_regular_file_at(int folder, const std::filesystem::path& name,
                                             const std::filesystem::path& shown, bool follow_links);

// Reads the file's next bytes from its start, never past the size it measured when
// opened: a file that grows while it is read is not copied until the disk is full.
// 0 at the end, once the file is seen to be as it was measured; a file that is shorter,
// longer or written to since is changed_while_read. Errors of the read are Io.
CoreResult<std::size_t> read_measured(RegularFile& file, std::span<char> out);

// Reads from the descriptor until `out` is full or the file ends: from its position on,
// or with `offset` from there without moving it. Answers the count read (less than
// out.size() only at the end), or the error number of a failed read.
Result<std::size_t, int> read_full(int fd, std::span<char> out, std::optional<std::uint64_t> offset = std::nullopt);

// Invalid "{path} is not a regular file": the sentence alone, without a kind's prefix.
CoreError not_regular_file(const std::filesystem::path& path);

// Io "{path} changed while it was read".
CoreError changed_while_read(const std::filesystem::path& path);

}  // namespace kesta
