/*
 * Tells files still being written from leftovers by an advisory lock. A writer takes it in
 * hold_new_file and keeps the descriptor open; remove_abandoned_files tries for it without waiting
 * and unlinks only where it succeeds. Both compare name and open file after locking, since the
 * name may have changed hands before.
 */
#include "core/files/abandoned_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/retry_on_eintr.h"
#include "core/text/ascii.h"

namespace kesta {

namespace fs = std::filesystem;

bool names_open_file(int fd, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

CoreResult<void> hold_new_file(int fd, const fs::path& path) {
  // A file system without these locks only keeps a later run from telling this file's
  // leftovers; the work itself goes on.
  (void)retry_on_eintr([&] { return ::flock(fd, LOCK_EX); });
  // The tidying may have unlinked the name while this call waited for the lock, so the check must
  // come after it.
  if (!names_open_file(fd, path)) return fail(io_error_from_errno(ENOENT));
  return {};
}

void remove_abandoned_files(const fs::path& folder, const std::function<bool(std::string_view)>& ours) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (!ours(path.filename().native())) continue;
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO from stalling the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        names_open_file(fd, path)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

bool is_written_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The hyphens part 32 digits into groups of 8, 4, 4, 4 and 12.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text.substr(i, 1))) return false;
  }
  return true;
}

}  // namespace kesta
