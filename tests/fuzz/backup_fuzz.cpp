// Opening a backup archive from arbitrary bytes, then reading the manifest's entry and
// a few others by name, as a restore does. The bytes are written to a file first:
// opening takes a path. Any answer is fine as long as it comes as a value.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/backup/open_backup.h"

using namespace kesta;

namespace {

std::string scratch_path() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder != nullptr ? folder : "/tmp") + "/kesta-backup-fuzz-" + std::to_string(getpid()) + ".zip";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratch_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto opened = open_backup(path);
  if (!opened.ok()) return 0;
  auto drain = [](const ReadBytes& read) {
    std::uint8_t buffer[4096];
    std::uint64_t total = 0;
    for (;;) {
      auto n = read(buffer);
      if (!n.ok()) return CopyOutcome{CopyOutcome::Kind::ReadFailed, total, std::move(n).error()};
      if (*n == 0 || total > (1 << 20)) return CopyOutcome{CopyOutcome::Kind::Copied, total, {}};
      total += *n;
    }
  };
  for (const char* name : {"kesta-backup.json", "Books/A/T.epub", "Covers/x.jpg"})
    (void)read_backup_entry(*opened, name, drain);
  for (const SavedBook& book : opened->manifest.books) {
    for (const SavedFile& file : book.files) (void)read_backup_entry(*opened, file.path, drain);
    if (book.cover) (void)read_backup_entry(*opened, *book.cover, drain);
  }
  return 0;
}
