#include "core/files/replace_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kesta {

namespace {

// The process's file-creation mask. Reading it with umask() means setting it, and a file
// another thread creates in that moment would get the wrong mode; so it is read once,
// before main() starts any thread: from the kernel's report when there is one, else by
// setting and restoring it while the process is still alone.
mode_t read_creation_mask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const mode_t kCreationMask = read_creation_mask();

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
  std::filesystem::path pattern = path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX");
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
  ::fchmod(temp.fd, 0666 & ~kCreationMask);
  if (flush && ::fsync(temp.fd) != 0) return fail(io_error_from_errno(errno));
  int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return fail(io_error_from_errno(errno));
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return fail(io_error_from_errno(errno));
  temp.placed = true;
  return {};
}

}  // namespace

CoreResult<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return write_through_temp(path, bytes, true);
}

CoreResult<void> write_file_replacing_unflushed(const std::filesystem::path& path, std::string_view bytes) {
  return write_through_temp(path, bytes, false);
}

}  // namespace kesta
