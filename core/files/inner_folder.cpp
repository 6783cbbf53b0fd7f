/*
 * Walks down from a given folder one step at a time, making and opening each step relative to the
 * descriptor of the one before. Only the top is opened by its full path, so a folder renamed or
 * swapped behind the walk cannot turn it aside.
 */
#include "core/files/inner_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/text/path_text.h"

namespace kesta {

CoreResult<InnerFolder> open_inner_folder(const std::filesystem::path& top, const std::filesystem::path& below,
                                          const std::function<CoreError(const std::filesystem::path&)>& not_a_folder) {
  InnerFolder folder{FileDescriptor(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), false};
  if (folder.fd.get() < 0) return fail(io_error_from_errno(errno));
  std::filesystem::path reached = top;
  for (const std::filesystem::path& step : below.relative_path()) {
    if (step.empty() || step == ".") continue;
    reached /= step;
    if (step == "..") return fail(not_a_folder(reached));
    // EEXIST passes whatever holds the name, even a link or a file; the openat below refuses
    // those. Set anew at each step, so for books/ab it ends up telling of ab alone; with no steps
    // it stays false.
    folder.made = ::mkdirat(folder.fd.get(), step.c_str(), 0777) == 0;
    if (!folder.made && errno != EEXIST) return fail(io_error_from_errno(errno));
    FileDescriptor next(::openat(folder.fd.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return fail(not_a_folder(reached));
      return fail(io_error_from_errno(errno));
    }
    folder.fd = std::move(next);
  }
  return folder;
}

CoreResult<bool> make_inner_folder(const std::filesystem::path& top, const std::filesystem::path& below) {
  const InnerFolder folder = TRY(open_inner_folder(top, below, [](const std::filesystem::path& reached) {
    return CoreError::io(path_text(reached) + " is not a folder of the library");
  }));
  return folder.made;
}

}  // namespace kesta
