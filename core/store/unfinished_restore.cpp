/*
 * Deletes files in books/ and covers/ that the database does not account for, but only when a mark
 * file in the library folder says a run may have left some. Directory scans collect candidates
 * whose names have the expected shape, the database is asked about them, and the unnamed ones go
 * into a list. Deleting starts after the last question is answered, so a failed read or query
 * deletes nothing and leaves the mark. Code that places files must take the mark before the first
 * file and give it back after the commit.
 */
#include "core/store/unfinished_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/text/ascii.h"

namespace kesta {

namespace fs = std::filesystem;

namespace {

struct Candidate {
  fs::path path;
  std::string key;  // the SHA-256 of a book file, the uuid of a cover
};

// symlink_status judges the entry itself, so a link to a regular file does not pass; neither does
// an entry whose status cannot be read.
bool is_regular_not_link(const fs::directory_entry& entry) {
  std::error_code ignored;
  return entry.symlink_status(ignored).type() == fs::file_type::regular;
}

// The name without its extension, when it has one that is not empty.
std::optional<std::string_view> stem_of(std::string_view name) {
  std::optional<std::string_view> extension = file_extension(name);
  if (!extension || extension->empty()) return std::nullopt;
  return file_stem(name);
}

// books/{xx}/{sha256}.{ext} with {xx} the digest's first two digits.
CoreResult<std::vector<Candidate>> book_files(const fs::path& books) {
  std::vector<Candidate> found;
  std::error_code error;
  for (fs::directory_iterator shelf(books, error); !error && shelf != fs::directory_iterator();
       shelf.increment(error)) {
    std::error_code ignored;
    if (shelf->symlink_status(ignored).type() != fs::file_type::directory) continue;
    const std::string prefix = shelf->path().filename().string();
    if (prefix.size() != 2 || !is_lower_hex(prefix)) continue;
    std::error_code inner;
    for (fs::directory_iterator it(shelf->path(), inner); !inner && it != fs::directory_iterator();
         it.increment(inner)) {
      const std::string name = it->path().filename().string();
      std::optional<std::string_view> stem = stem_of(name);
      // The file must also sit on the shelf its digest names: a stem beginning "ab12" is a
      // candidate under books/ab, but is left alone under books/cd.
      if (!stem || stem->size() != 64 || !is_lower_hex(*stem) || !stem->starts_with(prefix)) continue;
      if (is_regular_not_link(*it)) found.push_back(Candidate{it->path(), std::string(*stem)});
    }
    // One unreadable shelf fails the whole scan, since a partial pass would end with the mark
    // removed. A missing books folder, tested below, just yields no candidates.
    if (inner) return fail(io_error(inner));
  }
  if (error && error != std::errc::no_such_file_or_directory) return fail(io_error(error));
  return found;
}

// A uuid as the library writes them: 36 lower-case hex digits and dashes, 8-4-4-4-12.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text.substr(i, 1))) return false;
  }
  return true;
}

// covers/{uuid}-{12 hex}.{ext}, and covers/{uuid}.{ext} as an import names them.
CoreResult<std::vector<Candidate>> cover_files(const fs::path& covers) {
  std::vector<Candidate> found;
  std::error_code error;
  for (fs::directory_iterator it(covers, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::optional<std::string_view> stem = stem_of(name);
    // One test admits both forms. A bare uuid has 36 characters and its last dash at 23, which is
    // 36 - 13, followed by 12 digits; a uuid with a digest has 49 characters and the dash at 36.
    // The minimum of 14 leaves one character for the key.
    if (!stem || stem->size() < 14 || (*stem)[stem->size() - 13] != '-' ||
        !is_lower_hex(stem->substr(stem->size() - 12)))
      continue;
    // A uuid ends as a digest-named cover does; the key is the uuid either way.
    std::string_view key = is_uuid(*stem) ? *stem : stem->substr(0, stem->size() - 13);
    if (is_regular_not_link(*it)) found.push_back(Candidate{it->path(), std::string(key)});
  }
  if (error && error != std::errc::no_such_file_or_directory) return fail(io_error(error));
  return found;
}

// Reads the column once into memory, so that each candidate costs a set lookup instead of a query.
CoreResult<std::unordered_set<std::string>> column_values(Library& library, const char* sql) {
  std::unordered_set<std::string> values;
  db::Statement rows = TRY(library.conn.prepare(sql));
  while (TRY(rows.step())) values.insert(TRY(rows.get<std::string>(0)));
  return values;
}

CoreResult<bool> named_anywhere(Library& library, const char* sql, const std::string& text) {
  return TRY(library.conn.query_value<std::int64_t>(sql, text)).value_or(0) != 0;
}

CoreResult<void> remove_unreferenced(Library& library, const fs::path& folder) {
  std::vector<Candidate> books = TRY(book_files(folder / "books"));
  std::vector<Candidate> covers = TRY(cover_files(folder / "covers"));
  std::vector<fs::path> doomed;
  if (!books.empty()) {
    std::unordered_set<std::string> held = TRY(column_values(library, "SELECT sha256 FROM files"));
    for (const Candidate& file : books) {
      if (held.contains(file.key)) continue;
      // A removed book keeps its files for a later restore of it.
      if (TRY(named_anywhere(library, "SELECT EXISTS (SELECT 1 FROM removed_books WHERE instr(files, ?1) > 0)",
                             file.key)))
        continue;
      doomed.push_back(file.path);
    }
  }
  if (!covers.empty()) {
    std::unordered_set<std::string> books_held = TRY(column_values(library, "SELECT uuid FROM books"));
    for (const Candidate& cover : covers) {
      if (books_held.contains(cover.key)) continue;
      const std::string name = cover.path.filename().string();
      // The uuid alone does not settle it: following a merge can give a row a new uuid while its
      // cover_path still names the old one. So the file name is also searched for in the cover
      // paths and in the removed books' snapshots; instr matches anywhere in the text.
      if (TRY(named_anywhere(library, "SELECT EXISTS (SELECT 1 FROM removed_books WHERE uuid = ?1)", cover.key)) ||
          TRY(named_anywhere(library, "SELECT EXISTS (SELECT 1 FROM books WHERE instr(cover_path, ?1) > 0)", name)) ||
          TRY(named_anywhere(library, "SELECT EXISTS (SELECT 1 FROM removed_books WHERE instr(book, ?1) > 0)", name)))
        continue;
      doomed.push_back(cover.path);
    }
  }
  for (const fs::path& path : doomed) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return {};
}

}  // namespace

CoreResult<void> mark_restore_started(const fs::path& folder) {
  // Without O_EXCL a mark that is already there is simply kept. O_NOFOLLOW makes a link in its
  // place an error.
  int fd = ::open((folder / kUnfinishedRestoreMark).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(io_error_from_errno(errno));
  ::close(fd);
  return {};
}

CoreResult<UnrecordedFilesMark> UnrecordedFilesMark::take(const OptionalFolder& folder) {
  UnrecordedFilesMark mark;
  if (!folder) return mark;
  fs::path path = *folder / kUnfinishedRestoreMark;
  // O_EXCL tells whether this call created the file. On EEXIST owned_ stays empty, so give_back
  // will not remove a mark that belongs to someone else.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    ::close(fd);
    mark.owned_ = std::move(path);
  } else if (errno != EEXIST) {
    return fail(io_error_from_errno(errno));
  }
  return mark;
}

void UnrecordedFilesMark::give_back(const db::Connection& conn) {
  // While a transaction is open owned_ is kept, so a later call after the commit can still remove
  // the mark. No destructor does it: a mark dropped without this call stays on disk for the next
  // opening.
  if (!owned_ || !conn.autocommit()) return;
  std::error_code ignored;
  fs::remove(*owned_, ignored);
  owned_.reset();
}

void mark_restore_finished(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / kUnfinishedRestoreMark, ignored);
}

void remove_files_of_unfinished_restore(Library& library) {
  if (!library.folder) return;
  const fs::path& folder = *library.folder;
  std::error_code error;
  // A missing mark ends here, and so does a link or folder of that name.
  if (fs::symlink_status(folder / kUnfinishedRestoreMark, error).type() != fs::file_type::regular) return;
  if (remove_unreferenced(library, folder).ok()) mark_restore_finished(folder);
}

}  // namespace kesta
