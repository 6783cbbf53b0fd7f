#include "core/files/read_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/files/regular_file.h"

namespace kesta {

namespace {

constexpr std::uint64_t kNoLimit = UINT64_MAX;

// Nothing when the file holds more than max_bytes.
CoreResult<std::optional<std::string>> read_open_file(RegularFile file, std::uint64_t max_bytes = kNoLimit) {
  if (file.size > max_bytes) return std::optional<std::string>();
  std::string bytes;
  if (file.size > 0) bytes.reserve(static_cast<std::size_t>(file.size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(file.fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    if (count == 0) break;
    if (static_cast<std::uint64_t>(count) > max_bytes - bytes.size()) return std::optional<std::string>();
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

CoreResult<std::string> read_whole_file(const std::filesystem::path& path) {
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
    if (error == io_error_from_errno(ENOENT) || error == io_error_from_errno(ENOTDIR))
      return std::optional<std::string>{};
    return fail(opened.error());
  }
  return TRY(read_open_file(std::move(opened).value()));
}

}  // namespace kesta
