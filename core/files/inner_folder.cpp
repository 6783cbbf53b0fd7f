#include "core/files/inner_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/files/regular_file.h"
#include "core/text/path_text.h"

namespace kesta {

CoreResult<bool> make_inner_folder(const std::filesystem::path& top, const std::filesystem::path& below) {
  FileDescriptor folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(io_error_from_errno(errno));
  std::filesystem::path reached = top;
  bool made = false;
  for (const std::filesystem::path& step : below.relative_path()) {
    if (step.empty() || step == ".") continue;
    reached /= step;
    if (step == "..") return fail(CoreError::io(path_text(reached) + " is not a folder of the library"));
    made = ::mkdirat(folder.get(), step.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return fail(io_error_from_errno(errno));
    FileDescriptor next(::openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR)
        return fail(CoreError::io(path_text(reached) + " is not a folder of the library"));
      return fail(io_error_from_errno(errno));
    }
    folder = std::move(next);
  }
  return made;
}

}  // namespace kesta
