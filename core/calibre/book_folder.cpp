/*
 * Finds a calibre book's folder, its book files and its cover, and keeps each within bounds by
 * comparing resolved paths component by component. The import first gets the folder from
 * calibre_book_folder, then lists it, and asks stays_inside about each file before opening it,
 * since the listing itself judges names only.
 */
#include "core/calibre/book_folder.h"
#include "core/text/ascii.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

namespace kesta::calibre {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kBookExtensions = {"epub", "mobi", "azw3", "pdf", "azw", "cbz", "cbr", "txt"};

// The path with links and ".." resolved as far as it exists, the rest appended. Fails
// when a part that exists cannot be looked at (no permission, a loop of links).
CoreResult<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  if (ec) return fail(io_error(ec));
  return result;
}

// True when `inner` has every component of `outer` in front and at least one more.
bool strictly_below(const fs::path& outer, const fs::path& inner) {
  // Whole components are compared, not characters: with outer /lib, /lib/a passes, while /library
  // and /lib itself do not.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    // A trailing separator in `outer` ends in an empty component; skip it.
    if (o->empty() && std::next(o) == outer.end()) break;
    if (i == inner.end() || *o != *i) return false;
  }
  // Empty components come from a trailing separator and do not count as being deeper.
  for (; i != inner.end(); ++i)
    if (!i->empty()) return true;
  return false;
}

}  // namespace

bool is_book_file_name(std::string_view name) {
  const std::optional<std::string_view> found = file_extension(name);
  if (!found) return false;
  const std::string extension = ascii_lower(*found);
  return std::find(kBookExtensions.begin(), kBookExtensions.end(), extension) != kBookExtensions.end();
}

CoreResult<fs::path> calibre_book_folder(const fs::path& library, std::string_view book_path) {
  const auto refuse = [&] {
    return fail(CoreError::invalid(fmt::format("the book folder \"{}\" lies outside the calibre library", book_path)));
  };
  // System calls end a path at the first NUL, so the path checked and the path opened could
  // differ.
  if (book_path.find('\0') != std::string_view::npos) return refuse();
  const fs::path relative(book_path);
  // Joining with an absolute path would discard `library` altogether, so such paths are refused
  // before the join.
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return refuse();
  const fs::path folder = library / relative;
  const fs::path base = TRY(resolved(library));
  const fs::path target = TRY(resolved(folder));
  if (!strictly_below(base, target)) return refuse();
  // The resolved paths serve the check only; the caller gets the plain join, with its links
  // unresolved.
  return folder;
}

CoreResult<std::vector<fs::path>> list_book_files(const fs::path& folder) {
  std::error_code ec;
  // A missing folder is no error here: the import counts an empty listing as skipped_missing.
  if (!fs::is_directory(folder, ec)) return std::vector<fs::path>{};
  std::vector<fs::path> files;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(io_error(ec));
    const fs::path& entry = it->path();
    // Only the name counts, so a link or folder called x.epub is listed too. The native bytes are
    // used because names need not be UTF-8.
    if (is_book_file_name(entry.filename().native())) files.push_back(entry);
  }
  // A failed increment turns the iterator into the end iterator and stops the loop, so the error
  // is caught here; otherwise a partial listing would pass as complete.
  if (ec) return fail(io_error(ec));
  // Directory order is unspecified, and the first file imported decides which book receives the
  // rest, so sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

bool stays_inside(const fs::path& folder, const fs::path& path) {
  // Both sides are resolved, since a folder itself reached through a link would otherwise never
  // match its own files.
  const auto base = resolved(folder);
  const auto target = resolved(path);
  return base.ok() && target.ok() && strictly_below(*base, *target);
}

CoreError outside_book_folder(const fs::path& file) {
  return CoreError::invalid(fmt::format("{} leads outside its book folder", file.string()));
}

std::optional<fs::path> calibre_cover_file(const fs::path& folder) {
  fs::path cover = folder / "cover.jpg";
  std::error_code ec;
  if (!fs::is_regular_file(cover, ec)) return std::nullopt;
  // is_regular_file follows links, so a link to a file elsewhere passes the test above and needs
  // this one.
  if (fs::is_symlink(cover, ec) && !stays_inside(folder, cover)) return std::nullopt;
  return cover;
}

}  // namespace kesta::calibre
