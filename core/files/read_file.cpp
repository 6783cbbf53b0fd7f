/*
 * Reads whole files into strings in two ways. Ordinary files are opened by open_regular_file and
 * read to the size measured then, through one shared helper that also applies a limit. Files the
 * kernel writes as they are read have no useful size, so they go through a separate loop that
 * reads to the end under a fixed cap.
 */
#include "core/files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/base/retry_on_eintr.h"
#include "core/files/regular_file.h"
#include "core/text/path_text.h"

namespace kesta {

namespace {

constexpr std::uint64_t kNoLimit = UINT64_MAX;

// Nothing when the file holds more than max_bytes.
CoreResult<std::optional<std::string>> read_open_file(RegularFile file, std::uint64_t max_bytes = kNoLimit) {
  // Checked before the string is allocated, so an oversized file costs no memory. A file of
  // exactly max_bytes is still read.
  if (file.size > max_bytes) return std::optional<std::string>();
  std::string bytes(static_cast<std::size_t>(file.size), '\0');
  std::size_t got = 0;
  for (;;) {
    // The measured size is read into place; the last read only confirms the end.
    char end = 0;
    // For a 10-byte file read in one go, the first pass offers 10 bytes and the second only `end`.
    // That second call makes read_measured check that the file has not changed, and its 0 ends the
    // loop. An empty file goes straight to the check.
    std::span<char> out =
        got < bytes.size() ? std::span<char>(bytes.data() + got, bytes.size() - got) : std::span<char>(&end, 1);
    const std::size_t count = TRY(read_measured(file, out));
    if (count == 0) break;
    got += count;
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

CoreResult<std::string> read_whole_file(const std::filesystem::path& path) {
  // The inner optional always holds a string here: no size exceeds kNoLimit.
  return std::move(*TRY(read_open_file(TRY(open_regular_file(path)))));
}

CoreResult<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                        const CoreError& too_large) {
  std::optional<std::string> bytes = TRY(read_open_file(TRY(open_regular_file(path)), max_bytes));
  if (!bytes) return fail(too_large);
  return std::move(*bytes);
}

CoreResult<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened.ok()) {
    const CoreError& error = opened.error();
    // ENOTDIR means a step on the path is not a folder, so the file cannot exist either.
    if (error == io_error_from_errno(ENOENT) || error == io_error_from_errno(ENOTDIR))
      return std::optional<std::string>{};
    return fail(opened.error());
  }
  return TRY(read_open_file(std::move(opened).value()));
}

CoreResult<std::string> read_system_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_from_errno(errno));
  // Only the file type is tested; st_size is left unused, as such files measure 0 bytes.
  if (!S_ISREG(info.st_mode)) return fail(not_regular_file(path));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (count < 0) return fail(io_error_from_errno(errno));
    if (count == 0) return bytes;
    // Subtracting from the cap cannot wrap, because the string never grows past it. With
    // 16,777,000 bytes held, 216 more fit in the 16,777,216 allowed and 217 are refused.
    if (static_cast<std::uint64_t>(count) > kMaxSystemFileBytes - bytes.size())
      return fail(CoreError::io(path_text(path) + " is larger than 16 MiB"));
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace kesta
