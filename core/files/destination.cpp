#include "core/files/destination.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/place_errors.h"

namespace kesta {

namespace {

// What stands at the name, looked at without opening it: an O_PATH descriptor opens no
// device and waits on no FIFO, and with O_NOFOLLOW it is the link itself when one stands
// there. nullopt: nothing does.
CoreResult<std::optional<struct stat>> look_at(int folder, const std::filesystem::path& name) {
  FileDescriptor fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return fail(io_error_from_errno(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_from_errno(errno));
  return std::optional<struct stat>(info);
}

bool swap_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

CoreResult<void> check_destination_at(int folder, const std::filesystem::path& name,
                                      const std::filesystem::path& shown) {
  const std::optional<struct stat> there = TRY(look_at(folder, name));
  if (there && !S_ISREG(there->st_mode)) return fail(not_regular_file(shown));
  return {};
}

CoreResult<void> check_destination(const std::filesystem::path& path) {
  return check_destination_at(AT_FDCWD, path, path);
}

CoreResult<std::filesystem::path> resolve_destination(const std::filesystem::path& path) {
  const std::optional<struct stat> there = TRY(look_at(AT_FDCWD, path));
  if (!there || S_ISREG(there->st_mode)) return path;
  if (!S_ISLNK(there->st_mode)) return fail(not_regular_file(path));
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) {
    // A link to nothing (or through a file as if a folder), or a circle of links.
    const int number = error.value();
    if (number == ENOENT || number == ENOTDIR) return fail(dangling_link(path));
    if (number == ELOOP) return fail(circular_link(path));
    return fail(io_error(error));
  }
  // The canonical path holds no link, so what stands there is what the link leads to.
  const std::optional<struct stat> target = TRY(look_at(AT_FDCWD, resolved));
  if (!target || !S_ISREG(target->st_mode)) return fail(not_regular_file(path));
  return resolved;
}

CoreResult<std::optional<RegularFile>> open_existing_destination_at(int folder, const std::filesystem::path& name,
                                                                    const std::filesystem::path& shown) {
  const std::optional<struct stat> there = TRY(look_at(folder, name));
  if (!there) return std::optional<RegularFile>();
  if (!S_ISREG(there->st_mode)) return fail(not_regular_file(shown));
  // Judged again on the descriptor it is read through: what stands there may have changed.
  CoreResult<RegularFile> opened = open_regular_file_at(folder, name, shown, false);
  if (!opened.ok()) {
    if (opened.error() == io_error_from_errno(ENOENT)) return std::optional<RegularFile>();
    return fail(std::move(opened).error());
  }
  return std::optional<RegularFile>(std::move(opened).value());
}

int replace_destination_number_at(int from_folder, const std::filesystem::path& from, int to_folder,
                                  const std::filesystem::path& to) {
  // A few rounds at most: each is lost only to something appearing at `to` or leaving it
  // between two calls.
  for (int round = 0; round < 8; ++round) {
    if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_EXCHANGE) == 0) {
      // What stood at `to` now stands at `from`.
      struct stat came_out {};
      const bool looked = ::fstatat(from_folder, from.c_str(), &came_out, AT_SYMLINK_NOFOLLOW) == 0;
      if (looked && S_ISREG(came_out.st_mode)) {
        ::unlinkat(from_folder, from.c_str(), 0);
        return 0;
      }
      const int look_error = looked ? 0 : errno;
      if (look_error == ENOENT) return 0;
      if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_EXCHANGE) != 0) return errno;
      return look_error != 0 ? look_error : kNotRegularDestination;
    }
    const int swap_error = errno;
    if (swap_error == ENOENT) {
      // Nothing at `to` (or the finished file is gone, which the rename tells as well).
      if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
      if (errno == EEXIST) continue;
      if (!swap_unsupported(errno)) return errno;
    } else if (!swap_unsupported(swap_error)) {
      return swap_error;
    }
    // A file system that cannot swap names: look, then rename.
    struct stat there {};
    if (::fstatat(to_folder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(there.st_mode)) return kNotRegularDestination;
    } else if (errno != ENOENT) {
      return errno;
    }
    return ::renameat(from_folder, from.c_str(), to_folder, to.c_str()) == 0 ? 0 : errno;
  }
  return EBUSY;
}

CoreResult<void> replace_destination_at(int from_folder, const std::filesystem::path& from, int to_folder,
                                        const std::filesystem::path& to, const std::filesystem::path& shown) {
  const int error = replace_destination_number_at(from_folder, from, to_folder, to);
  if (error == kNotRegularDestination) return fail(not_regular_file(shown));
  if (error != 0) return fail(io_error_from_errno(error));
  return {};
}

CoreResult<void> replace_destination(const std::filesystem::path& from, const std::filesystem::path& to) {
  return replace_destination_at(AT_FDCWD, from, AT_FDCWD, to, to);
}

}  // namespace kesta
