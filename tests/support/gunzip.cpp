/*
 * Inflates a whole gzip text through a 64 KiB buffer.
 */
#include "tests/support/gunzip.h"

#include <zlib.h>

namespace kesta::test {

std::optional<std::string> gunzip(const std::string& packed) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper and check its trailer.
  if (inflateInit2(&zs, MAX_WBITS + 16) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  // A cut-off stream ends the loop too: without input left, inflate answers Z_BUF_ERROR.
  while (status == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    status = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  bool sound = status == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!sound) return std::nullopt;
  return out;
}

}  // namespace kesta::test
