/*
 * Opens a real library in a temporary folder and fills it with rows by plain SQL. The folder is
 * made before the library opens, and the library, declared after it, is destroyed first. Failures
 * surface as exceptions. Rows that need a unique value and were given none draw it from one
 * counter.
 */
#include "tests/support/temp_library.h"

#include <stdexcept>

#include "core/store/metadata.h"

namespace kesta::test {

namespace {

// Starts at 1 and is shared by books, files and all libraries of the process, so a test should not
// count on the exact number it gets.
int next_number() {
  static int counter = 0;
  return ++counter;
}

// Pads decimal digits, which are valid hex digits too: 12 at width 4 gives "0012". The number must
// not have more digits than width, or the unsigned subtraction wraps.
std::string counter_hex(int number, std::size_t width) {
  std::string digits = std::to_string(number);
  return std::string(width - digits.size(), '0') + digits;
}

void check(const CoreResult<std::int64_t>& result) {
  if (!result.ok()) throw std::runtime_error(result.error().display());
}

}  // namespace

TempLibrary::TempLibrary() {
  std::filesystem::create_directories(folder_ / "books");
  std::filesystem::create_directories(folder_ / "covers");
  reopen();
}

void TempLibrary::reopen() {
  // The old library is closed before the folder is opened again, so the two never overlap.
  library_.reset();
  auto opened = open_library(folder_.path());
  if (!opened.ok()) throw std::runtime_error(opened.error().display());
  library_.emplace(std::move(opened).value());
}

Metadata titled(std::string title, std::vector<std::string> authors) {
  Metadata metadata;
  metadata.title = std::move(title);
  metadata.authors = std::move(authors);
  return metadata;
}

std::int64_t insert_book(Library& library, const TestBook& book) {
  std::string uuid = book.uuid.empty() ? "00000000-0000-4000-8000-" + counter_hex(next_number(), 12) : book.uuid;
  std::string metadata = *metadata_json(book.metadata);
  check(library.conn.execute(
      "INSERT INTO books (uuid, metadata, added_at, starred, status, rating, cover_path, position)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      uuid, metadata, book.added_at, book.starred, book.status, book.rating, book.cover_path, book.position));
  return library.conn.last_insert_rowid();
}

std::int64_t insert_file(Library& library, std::int64_t book_id, const TestFile& file) {
  std::string sha = file.sha256.empty() ? counter_hex(next_number(), 64) : file.sha256;
  check(library.conn.execute(
      "INSERT INTO files (book_id, format, protection, path, size, sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", book_id,
      file.format, file.protection, file.path, file.size, sha));
  return library.conn.last_insert_rowid();
}

std::int64_t insert_collection(Library& library, const std::string& name) {
  std::string key;
  // Folds ASCII capitals only: "Sci-Fi" becomes "sci-fi", while the bytes of an accented letter
  // pass unchanged.
  for (char c : name) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  check(library.conn.execute("INSERT INTO collections (name, name_key) VALUES (?1, ?2)", name, key));
  return library.conn.last_insert_rowid();
}

void add_to_collection(Library& library, std::int64_t collection_id, std::int64_t book_id) {
  check(library.conn.execute("INSERT INTO collection_books (collection_id, book_id) VALUES (?1, ?2)", collection_id,
                             book_id));
}

std::int64_t add_stored_file(TempLibrary& library, std::int64_t book_id, std::string_view content,
                             std::string_view extension) {
  // The name comes from the counter, not from the content, so two files with equal content still
  // get different paths and rows. Number 7 is stored under books/00/, in a name ending in 7.
  std::string sha = counter_hex(next_number(), 64);
  std::string stored = "books/" + sha.substr(0, 2) + "/" + sha + "." + std::string(extension);
  write_file(library / stored, content);
  TestFile file;
  // Any extension but "pdf" is recorded as "epub", though the file name keeps it.
  file.format = extension == "pdf" ? "pdf" : "epub";
  file.path = stored;
  file.size = static_cast<std::int64_t>(content.size());
  file.sha256 = sha;
  return insert_file(library.library(), book_id, file);
}

std::int64_t count(Library& library, const std::string& sql) {
  auto value = library.conn.query_value<std::int64_t>(sql);
  if (!value.ok()) throw std::runtime_error(value.error().display());
  return value->value_or(0);
}

std::string text_of(Library& library, const std::string& sql) {
  auto value = library.conn.query_value<std::optional<std::string>>(sql);
  if (!value.ok()) throw std::runtime_error(value.error().display());
  // The outer optional is empty when there is no row, the inner one when the column is NULL.
  if (!value->has_value() || !value->value().has_value()) return "";
  return *value->value();
}

}  // namespace kesta::test
