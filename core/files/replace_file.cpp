#include "core/files/replace_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/text/ascii.h"

namespace kesta {

namespace {

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;  // mkstemp's "XXXXXX"

// Closes and removes the temporary file unless it was renamed into place.
struct TempFile {
  std::string path;
  int fd = -1;
  bool placed = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!placed && !path.empty()) ::unlink(path.c_str());
  }
};

CoreResult<void> write_through_temp(const std::filesystem::path& path, std::string_view bytes, bool flush) {
  TempFile temp;
  // A hidden name beside the destination, so the rename stays within one file system.
  std::filesystem::path pattern =
      path.parent_path() / ("." + path.filename().string() + std::string(kTempMarker) + "XXXXXX");
  temp.path = pattern.string();
  temp.fd = ::mkstemp(temp.path.data());
  if (temp.fd < 0) {
    temp.path.clear();
    return fail(io_error_from_errno(errno));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(temp.fd, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    written += static_cast<std::size_t>(count);
  }
  // mkstemp creates the file readable by its owner only; give it the usual mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(temp.fd, 0666 & ~mask);
  if (flush && ::fsync(temp.fd) != 0) return fail(io_error_from_errno(errno));
  int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return fail(io_error_from_errno(errno));
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return fail(io_error_from_errno(errno));
  temp.placed = true;
  return {};
}

}  // namespace

bool is_replacing_temp_name(std::string_view name) {
  // "." + at least one character + ".tmp-" + six characters.
  if (name.size() < 1 + 1 + kTempMarker.size() + kTempSuffixLength || name.front() != '.') return false;
  std::string_view suffix = name.substr(name.size() - kTempSuffixLength);
  std::string_view marker = name.substr(name.size() - kTempSuffixLength - kTempMarker.size(), kTempMarker.size());
  return marker == kTempMarker && std::all_of(suffix.begin(), suffix.end(), is_ascii_alnum);
}

void remove_leftover_temp_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored) &&
        is_replacing_temp_name(it->path().filename().native()))
      std::filesystem::remove(it->path(), ignored);
  }
}

CoreResult<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return write_through_temp(path, bytes, true);
}

CoreResult<void> write_file_replacing_unflushed(const std::filesystem::path& path, std::string_view bytes) {
  return write_through_temp(path, bytes, false);
}

}  // namespace kesta
