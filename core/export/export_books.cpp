#include "core/export/export_books.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/epub/rewrite_epub.h"
#include "core/files/place_errors.h"
#include "core/files/staged_file.h"
#include "core/files/write_records.h"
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

// One file of the export on its way: made beside the folder's first free name (at the
// time), or the reason it could not be.
struct Pending {
  const BookRecord* book;
  std::string base;
  std::string ext;
  std::filesystem::path destination;
  CoreResult<epub::StagedCopy> copy;
};

// Copies made before any of them is flushed: each flush waits for the disk, and the
// writes of a group under way together end at about the same time.
constexpr std::size_t kFlushedTogether = 32;

// Puts a finished copy in place under the first free name. Placing never replaces: when
// another writer took the name meanwhile (or an earlier copy of the group did), the copy
// takes the next free one.
CoreResult<std::optional<std::string>> place_copy(Pending& pending, const std::filesystem::path& folder) {
  if (!pending.copy.ok()) return fail(pending.copy.error());
  epub::StagedCopy& copy = *pending.copy;
  TRY(copy.file.flush());
  std::filesystem::path destination = pending.destination;
  while (true) {
    auto placed = copy.file.place_unflushed(destination, Placement::KeepExisting);
    if (placed.ok()) return std::move(copy.note);
    if (!taken(destination)) return fail(std::move(placed).error());
    destination = free_name(folder, pending.base, pending.ext);
  }
}

// False once the folder itself refused a copy (its disk is full, it may not be written):
// the export stops there, its sentence the last problem, and the copies already placed stay.
bool place_group(std::vector<Pending>& group, const std::filesystem::path& folder, ExportReport& report) {
  std::vector<StagedFile*> staged;
  for (Pending& pending : group) {
    if (pending.copy.ok()) staged.push_back(&pending.copy->file);
  }
  StagedFile::start_flushing(staged);
  for (Pending& pending : group) {
    auto placed = place_copy(pending, folder);
    if (!placed.ok()) {
      if (place_sentence(placed.error(), folder)) {
        report.problems.push_back(told_for_place(std::move(placed).error(), folder, "export").display());
        group.clear();
        return false;
      }
      report.problems.push_back("\"" + pending.book->metadata.title + "\" (" + pending.ext +
                                "): " + placed.error().text);
      continue;
    }
    ++report.files;
    if (*placed) report.notes.push_back(std::move(**placed));
  }
  group.clear();
  return true;
}

}  // namespace

bool is_export_copy_temp_name(std::string_view name) {
  if (!is_staged_temp_name(name)) return false;
  // The staged name of "{name}.{ext}": an export writes no file without an extension.
  std::string_view written = name.substr(1, name.rfind(".tmp-") - 1);
  std::optional<std::string_view> extension = file_extension(written);
  return extension && !extension->empty();
}

void remove_abandoned_export_copies(const std::filesystem::path& folder) {
  // By the records alone: a user's file may bear such a name too, and only a record tells
  // a file this program made from it.
  if (std::optional<std::filesystem::path> records = write_records_folder())
    remove_recorded_leftovers_in(*records, folder, is_export_copy_temp_name);
}

std::string export_extension(std::string_view stored_path) {
  std::optional<std::string_view> extension = file_extension(stored_file_name(stored_path));
  // A name such as "x." has nothing after its full stop; a file written as "T - A." would
  // lose that full stop on Windows and FAT, so it gets "bin" like a name without one.
  if (!extension || extension->empty()) return "bin";
  return to_lower(*extension);
}

ExportReport export_books_into(const std::vector<BookRecord>& books, const std::filesystem::path& folder) {
  remove_abandoned_export_copies(folder);
  ExportReport report;
  std::vector<Pending> group;
  for (const BookRecord& book : books) {
    std::string base = export_base_name(book.metadata);
    for (const FileRecord& file : book.files) {
      std::string ext = export_extension(file.path);
      std::filesystem::path destination = free_name(folder, base, ext);
      auto copy = epub::stage_book_copy(book, file, destination);
      // A copy the folder refused ends the export: the next would meet the same.
      const bool refused = !copy.ok() && place_sentence(copy.error(), folder);
      group.push_back({&book, base, std::move(ext), std::move(destination), std::move(copy)});
      if (refused || group.size() == kFlushedTogether) {
        if (!place_group(group, folder, report)) return report;
      }
    }
  }
  place_group(group, folder, report);
  return report;
}

}  // namespace kesta
