#include "core/export/export_destination.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/epub/rewrite_epub.h"
#include "core/export/export_books.h"
#include "core/files/destination.h"
#include "core/files/place_errors.h"

namespace kesta {

namespace {

CoreResult<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return fail(io_error(error));
  return resolved;
}

// Whole components compared: "/srv/Lib" does not contain "/srv/Library2".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

bool inside_library(const std::filesystem::path& path, const OptionalFolder& library_folder) {
  if (!library_folder) return false;
  auto library = resolved_path(*library_folder);
  auto resolved = resolved_path(path);
  return library.ok() && resolved.ok() && lies_inside(*resolved, *library);
}

// The same file by device and inode: also a hard link to it, which no path comparison finds.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat x, y;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

CoreResult<void> check_export_folder(const std::filesystem::path& folder, const OptionalFolder& library_folder) {
  // A folder that is not there (gone, a drive taken out) or is no folder is told so.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
  if (!error && !std::filesystem::is_directory(resolved, error) && !error) return fail(missing_folder(folder));
  if (error) {
    if (error.value() == ENOENT || error.value() == ENOTDIR) return fail(missing_folder(folder));
    return fail(io_error(error));
  }
  if (inside_library(resolved, library_folder))
    return fail(CoreError::invalid("That folder belongs to Kesta's library. Choose another one"));
  return {};
}

CoreResult<std::optional<std::string>> export_file_to(const BookRecord& book, const FileRecord& file,
                                                      const std::filesystem::path& destination,
                                                      const OptionalFolder& library_folder) {
  // A root or a path ending in a separator names no file to write.
  if (!destination.has_filename()) return fail(CoreError::invalid("Choose a file name to save to"));
  TRY(check_export_folder(destination.parent_path(), library_folder));
  std::filesystem::path source = TRY(resolved_path(file.path));
  if (inside_library(destination, library_folder))
    return fail(CoreError::invalid("That file belongs to Kesta's library. Choose another place"));
  auto resolved = resolved_path(destination);
  if ((resolved.ok() && *resolved == source) || same_file(destination, source))
    return fail(CoreError::invalid("That is the file itself. Choose another place or name"));
  // Refused before the copy is made; judged again as the copy takes the name. A link to a
  // file is written where it leads, the place the checks above resolved it to.
  const std::filesystem::path target = TRY(resolve_destination(destination));
  remove_abandoned_export_copies(target.parent_path());
  auto copied = epub::rewrite_epub(book, file, target);
  if (!copied.ok()) return fail(told_for_place(std::move(copied).error(), target.parent_path(), "export"));
  return copied;
}

}  // namespace kesta
