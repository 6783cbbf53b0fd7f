/*
 * Replaces files through a StagedFile and flushes what must be on the disk before anything relies
 * on it. The order is bytes, rename, the folder's entries, then the parent's entries if the folder
 * is new. Two sweeps clear out files left behind; they swallow errors and stop early when a folder
 * cannot be listed.
 */
#include "core/files/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/staged_file.h"

namespace kesta {

CoreResult<void> flush_folder(const std::filesystem::path& folder) {
  // The parent_path of a bare file name is empty, which open would refuse, so it stands for the
  // current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_from_errno(errno));
  // The error number is kept at once, since close may overwrite errno.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) return fail(io_error_from_errno(error));
  return {};
}

CoreResult<void> flush_file(const std::filesystem::path& path) {
  // Never waits on whatever stands at the path now (a FIFO put in place of the file).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(io_error_from_errno(errno));
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) return fail(io_error_from_errno(error));
  return {};
}

CoreResult<void> flush_new_name(const std::filesystem::path& folder, bool folder_made) {
  TRY(flush_folder(folder));
  // Flushing a folder covers the names inside it, not its own name, which is an entry of its
  // parent.
  if (folder_made) TRY(flush_folder(folder.parent_path()));
  return {};
}

CoreResult<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  StagedFile staged = TRY(StagedFile::create(path));
  // If this or the placing fails, `staged` goes out of scope and its destructor removes the
  // temporary file.
  TRY(staged.write_all(bytes));
  return staged.place(path, Placement::Replace);
}

CoreResult<void> write_named_file(const std::filesystem::path& path, std::string_view bytes, bool folder_made) {
  TRY(write_file_replacing(path, bytes));
  // The rename has happened by now, so an error from here means the new file is in place but its
  // name may not yet be on the disk.
  return flush_new_name(path.parent_path(), folder_made);
}

void remove_leftover_temp_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // is_regular_file follows links, so a link to a regular file would pass without the is_symlink
    // test.
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored) && is_staged_temp_name(it->path().filename().native()))
      std::filesystem::remove(it->path(), ignored);
  }
}

void remove_loose_files(const std::filesystem::path& folder,
                        const std::function<bool(const std::filesystem::path& name)>& keep) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // symlink_status: a link to a folder is a loose entry like any other.
    if (std::filesystem::is_directory(it->symlink_status(ignored))) continue;
    // An empty `keep`, the default, keeps nothing; it is tested first because calling an empty
    // std::function throws.
    if (keep && keep(it->path().filename())) continue;
    // An entry that cannot be removed is skipped: `ignored` is separate from `error`, which alone
    // ends the loop.
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace kesta
