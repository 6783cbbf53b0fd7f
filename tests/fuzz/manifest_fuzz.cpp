// Reading a backup's manifest from arbitrary bytes, handed over in pieces of a size the
// first byte picks, as the archive's stream hands them. Whatever a whole-text reading
// (the strict reader's tree, then the record readers) accepts, the streamed reading must
// accept too and read into the same records; anything else may be refused, as a value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "core/backup/manifest_reader.h"
#include "core/json/json.h"

using namespace kesta;

namespace {

// The manifest as one tree, for comparison: none where that reading refuses it.
std::optional<Manifest> read_as_tree(std::string_view text) {
  auto parsed = read_json(text, JsonReadOptions{.allow_duplicate_keys = true});
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto version = parsed->find("kesta_backup");
  if (version == parsed->end() || !version->is_number_unsigned()) return std::nullopt;
  const std::uint64_t format = version->get<std::uint64_t>();
  if (format == 0 || format > kBackupFormat) return std::nullopt;
  auto manifest = manifest_from_value(*parsed);
  if (!manifest.ok()) return std::nullopt;
  return std::move(manifest).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t at = 0;
  auto streamed = read_backup_manifest([&](std::span<std::uint8_t> out) -> CoreResult<std::size_t> {
    std::size_t n = std::min({out.size(), piece, text.size() - at});
    std::memcpy(out.data(), text.data() + at, n);
    at += n;
    return n;
  });
  if (std::optional<Manifest> whole = read_as_tree(text)) {
    if (!streamed.ok() || !(*streamed == *whole)) std::abort();
  }
  return 0;
}
