// The streamed import of a book file: the input becomes a file (its first byte picks
// the extension, so every detection path is taken), which add_book_file detects,
// hashes, copies into a library and, for an EPUB, reads through its central directory
// for the package and the cover. Besides not crashing, a new book's stored file must be
// exactly the input under its SHA-256, and no staged copy may stay behind.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/sha256.h"
#include "core/files/staged_file.h"
#include "core/store/import_file.h"
#include "core/store/library.h"

namespace {

namespace fs = std::filesystem;
using namespace kesta;

constexpr std::array<const char*, 9> kExtensions = {"epub", "pdf", "mobi", "azw3", "cbz", "cbr", "txt", "EPUB", "bin"};

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "stream_import_fuzz: %s\n", what.c_str());
  std::abort();
}

struct Setting {
  fs::path root;
  std::optional<Library> library;

  Setting() {
    // In memory where there is a memory file system: every import flushes its copy.
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "kesta-stream-import-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) broken("no temporary folder");
    root = pattern;
    std::error_code made;
    fs::create_directories(root / "library", made);
    auto opened = open_library(root / "library");
    if (!opened.ok()) broken(opened.error().display());
    library.emplace(std::move(opened).value());
  }
  ~Setting() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Setting& setting() {
  static Setting shared;
  return shared;
}

void check_nothing_staged(const fs::path& books) {
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(books, ignored), end; it != end; it.increment(ignored))
    if (is_staged_temp_name(it->path().filename().native())) broken("a staged copy stayed: " + it->path().string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Setting& s = setting();
  Library& library = *s.library;
  const std::string name = std::string("input.") + kExtensions[data[0] % kExtensions.size()];
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  const fs::path source = s.root / name;
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  auto outcome = add_book_file(library, source);
  if (outcome.ok()) {
    const std::string sha = sha256_hex(content);
    if (outcome->book.files.size() != 1) broken("a new book without its one file");
    const FileRecord& file = outcome->book.files[0];
    if (file.sha256 != sha) broken("the stored SHA-256 is not the input's");
    if (file.size != content.size()) broken("the stored size is not the input's");
    auto stored = sha256_file_hex(file.path);
    if (!stored.ok() || *stored != sha) broken("the stored file is not the input");
  }
  check_nothing_staged(*library.folder / "books");

  // Each input starts from an empty library.
  (void)library.conn.execute_batch("DELETE FROM files; DELETE FROM books;");
  std::error_code ignored;
  for (const char* folder : {"books", "covers"}) {
    fs::remove_all(*library.folder / folder, ignored);
    fs::create_directories(*library.folder / folder, ignored);
  }
  return 0;
}
