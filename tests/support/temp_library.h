// A library in a fresh temporary folder (books/ and covers/ created, kesta.db opened
// through open_library), and small helpers that put rows into it directly so tests
// can build exactly the state they need. For tests; one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/store/library.h"
#include "core/store/metadata.h"
#include "tests/support/temp_folder.h"

namespace kesta::test {

class TempLibrary {
 public:
  TempLibrary();

  Library& library() { return *library_; }
  db::Connection& conn() { return library_->conn; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }

  // Closes and opens the library again (as the next start of the program would).
  void reopen();

 private:
  TempFolder folder_;
  std::optional<Library> library_;
};

// A books row as stored; empty uuid means a new one of the form
// 00000000-0000-4000-8000-00000000000N.
struct TestBook {
  std::string uuid;
  Metadata metadata;
  std::string added_at = "2024-05-06 07:08:09";
  std::int64_t starred = 0;
  std::string status = "none";
  std::optional<std::int64_t> rating;
  std::optional<std::string> cover_path;  // stored form
  std::optional<std::string> position;    // stored JSON text
};

// A files row as stored.
struct TestFile {
  std::string format = "epub";
  std::string protection = "none";
  std::string path;  // stored form
  std::int64_t size = 0;
  std::string sha256;  // empty: 64 hex digits made from a counter
};

Metadata titled(std::string title, std::vector<std::string> authors = {});
std::int64_t insert_book(Library& library, const TestBook& book);
std::int64_t insert_file(Library& library, std::int64_t book_id, const TestFile& file);
// A collection with a name (its key is the lower-cased name).
std::int64_t insert_collection(Library& library, const std::string& name);
void add_to_collection(Library& library, std::int64_t collection_id, std::int64_t book_id);
// A stored book file under books/, written to the disk; answers its files row id.
std::int64_t add_stored_file(TempLibrary& library, std::int64_t book_id, std::string_view content,
                             std::string_view extension = "epub");

// Counts rows of a query such as "SELECT COUNT(*) FROM books".
std::int64_t count(Library& library, const std::string& sql);
// The first column of the first row as text ("" for NULL or no row).
std::string text_of(Library& library, const std::string& sql);

}  // namespace kesta::test
