#include "core/export/export_books.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/epub/rewrite_epub.h"
#include "core/export/file_names.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace kesta {

namespace {

// Anything at the path counts as taken: a file, a folder, a link (also a broken one).
// A path whose status cannot be read counts as free; placing then tells.
bool taken(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// "{base}.{ext}", else "{base} ({n}).{ext}" for n = 2, 3, …: the first free name.
std::filesystem::path free_name(const std::filesystem::path& folder, const std::string& base, const std::string& ext) {
  std::filesystem::path candidate = folder / (base + "." + ext);
  for (std::uint64_t n = 2; taken(candidate); ++n) candidate = folder / (base + " (" + std::to_string(n) + ")." + ext);
  return candidate;
}

// Writes one file under the first free name. Placing never replaces: when another
// writer took the name meanwhile, the finished copy takes the next free one.
CoreResult<std::optional<std::string>> export_one(const BookRecord& book, const FileRecord& file,
                                                  const std::filesystem::path& folder, const std::string& base,
                                                  const std::string& ext) {
  std::filesystem::path destination = free_name(folder, base, ext);
  epub::StagedCopy copy = TRY(epub::stage_book_copy(book, file, destination));
  TRY(copy.file.flush());
  while (true) {
    auto placed = copy.file.place_unflushed(destination, Placement::KeepExisting);
    if (placed.ok()) return std::move(copy.note);
    if (!taken(destination)) return fail(std::move(placed).error());
    destination = free_name(folder, base, ext);
  }
}

}  // namespace

std::string export_extension(std::string_view stored_path) {
  std::optional<std::string_view> extension = file_extension(stored_file_name(stored_path));
  // A name such as "x." has nothing after its full stop; a file written as "T - A." would
  // lose that full stop on Windows and FAT, so it gets "bin" like a name without one.
  if (!extension || extension->empty()) return "bin";
  return to_lower(*extension);
}

ExportReport export_books_into(const std::vector<BookRecord>& books, const std::filesystem::path& folder) {
  ExportReport report;
  for (const BookRecord& book : books) {
    std::string base = export_base_name(book.metadata);
    for (const FileRecord& file : book.files) {
      std::string ext = export_extension(file.path);
      auto exported = export_one(book, file, folder, base, ext);
      if (!exported.ok()) {
        report.problems.push_back("\"" + book.metadata.title + "\" (" + ext + "): " + exported.error().text);
        continue;
      }
      ++report.files;
      if (*exported) report.notes.push_back(std::move(**exported));
    }
  }
  return report;
}

}  // namespace kesta
