#include "core/zip/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "core/base/large_pages.h"
#include "core/zip/zip_errors.h"

namespace kesta::zip {

CoreResult<std::string> gzip(std::string_view data, int level) {
  z_stream zs{};
  // Window bits past 15 ask zlib for the gzip header and trailer in place of zlib's own.
  if (deflateInit2(&zs, level, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail(invalid_archive("could not start compression"));
  }
  // Room for a text that packs well (a list of records, say); grown when it does not.
  std::string out;
  out.resize(data.size() / 4 + 64 * 1024);
  prefer_large_pages(out.data(), out.size());
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  std::size_t left_in = data.size();
  int status = Z_OK;
  while (status == Z_OK) {
    // zlib counts in 32-bit lengths: a longer text goes in by pieces.
    std::size_t piece = std::min<std::size_t>(left_in, std::numeric_limits<uInt>::max());
    zs.avail_in = static_cast<uInt>(piece);
    left_in -= piece;
    std::size_t room = out.size() - static_cast<std::size_t>(reinterpret_cast<char*>(zs.next_out) - out.data());
    if (room == 0) {
      std::size_t used = out.size();
      out.resize(used * 2);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      room = out.size() - used;
    }
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(room, std::numeric_limits<uInt>::max()));
    status = deflate(&zs, left_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    left_in += zs.avail_in;
  }
  std::size_t written = static_cast<std::size_t>(reinterpret_cast<char*>(zs.next_out) - out.data());
  deflateEnd(&zs);
  if (status != Z_STREAM_END) return fail(invalid_archive("could not compress"));
  out.resize(written);
  return out;
}

}  // namespace kesta::zip
