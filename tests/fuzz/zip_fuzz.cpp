// The ZIP reader over arbitrary bytes: opening, looking entries up by name, and reading
// every entry (inflated and checked, and raw). Any answer is fine as long as it comes
// as a value: no crash, no sanitizer report, no unbounded memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/zip/zip_reader.h"

using namespace kesta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto source = zip::borrowed_memory_source(std::string_view(reinterpret_cast<const char*>(data), size));
  auto reader = zip::ZipReader::open(source);
  if (!reader) return 0;
  std::array<uint8_t, 4096> buffer{};
  for (size_t i = 0; i < reader->entries().size() && i < 64; ++i) {
    const zip::ZipEntry& entry = reader->entry(i);
    (void)reader->contains(entry.name);
    (void)reader->read(i, 1 << 20);
    if (auto raw = reader->open_raw(i)) {
      while (raw->read(buffer).value_or(0) > 0) {
      }
    }
  }
  (void)reader->read("mimetype", 1 << 10);
  return 0;
}
