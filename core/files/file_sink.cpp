/*
 * Fills an open file through its descriptor. Every read and write names its offset, so the
 * descriptor's own position is neither used nor moved. A whole-file copy empties the target, then
 * lets the kernel copy, and falls back to a buffered loop where the kernel cannot.
 */
#include "core/files/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/base/retry_on_eintr.h"
#include "core/files/regular_file.h"

namespace kesta {

namespace {

CoreResult<void> copy_descriptor(int from, int to) {
  // The kernel copies without passing the bytes through this process (and may share
  // them on file systems that can); a pair of files it cannot handle takes the loop below.
  off_t in = 0, out = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(from, &in, to, &out, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Only a refusal before the first byte leads to the loop below; once bytes have been copied,
    // the same errors end the copy.
    if (in == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    return fail(io_error_from_errno(errno));
  }
  static constexpr size_t kChunk = 1 << 17;
  std::string buffer(kChunk, '\0');
  for (;;) {
    const ssize_t n = retry_on_eintr([&] { return ::pread(from, buffer.data(), kChunk, in); });
    if (n < 0) return fail(io_error_from_errno(errno));
    if (n == 0) return {};
    in += n;
    // pwrite may take fewer bytes than asked, so the rest of the chunk is offered again.
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      const ssize_t w =
          retry_on_eintr([&] { return ::pwrite(to, buffer.data() + done, static_cast<size_t>(n) - done, out); });
      if (w < 0) return fail(io_error_from_errno(errno));
      done += static_cast<size_t>(w);
      out += w;
    }
  }
}

}  // namespace

// Repeats after a short write: of 10 bytes at offset 100, if 4 are taken, the other 6 go to 104.
CoreResult<void> DescriptorSink::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        retry_on_eintr([&] { return ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (n < 0) return fail(io_error_from_errno(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

CoreResult<void> DescriptorSink::truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(io_error_from_errno(errno));
  return {};
}

CoreResult<void> DescriptorSink::copy_from(const std::filesystem::path& source) {
  // Emptied first, so a shorter source leaves no old tail; if the source then cannot be opened,
  // the file stays empty.
  TRY(truncate(0));
  RegularFile from = TRY(open_regular_file(source));
  return copy_descriptor(from.fd.get(), fd_);
}

}  // namespace kesta
