#include "app/picture/child/gif_first_frame.h"

#include <cstddef>
#include <cstdint>

namespace kesta::picture_child {

namespace {

// The size of a colour table whose flag and size stand in `packed`, as a GIF stores it.
std::size_t color_table_bytes(std::uint8_t packed) {
  if ((packed & 0x80) == 0) return 0;
  return std::size_t{3} << ((packed & 0x07) + 1);
}

// Past a chain of data sub-blocks (each a length byte and that many bytes) and the
// empty one that ends it; nothing when the bytes end first.
std::optional<std::size_t> past_sub_blocks(std::string_view bytes, std::size_t at) {
  for (;;) {
    if (at >= bytes.size()) return std::nullopt;
    std::size_t length = static_cast<std::uint8_t>(bytes[at]);
    ++at;
    if (length == 0) return at;
    at += length;
  }
}

}  // namespace

std::optional<std::string> gif_first_frame(std::string_view bytes) {
  if (!bytes.starts_with("GIF87a") && !bytes.starts_with("GIF89a")) return std::nullopt;
  // The header (6 bytes) and the logical screen descriptor (7), its packed byte at 10.
  if (bytes.size() < 13) return std::nullopt;
  std::size_t at = 13 + color_table_bytes(static_cast<std::uint8_t>(bytes[10]));
  for (;;) {
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t introducer = static_cast<std::uint8_t>(bytes[at]);
    if (introducer == 0x21) {  // an extension: its label, then its sub-blocks
      std::optional<std::size_t> next = past_sub_blocks(bytes, at + 2);
      if (!next) return std::nullopt;
      at = *next;
    } else if (introducer == 0x2C) {  // an image: its descriptor (10 bytes), table, code size, data
      if (at + 10 > bytes.size()) return std::nullopt;
      std::size_t data = at + 10 + color_table_bytes(static_cast<std::uint8_t>(bytes[at + 9])) + 1;
      std::optional<std::size_t> end = past_sub_blocks(bytes, data);
      if (!end) return std::nullopt;
      std::string first(bytes.substr(0, *end));
      first.push_back('\x3B');
      return first;
    } else {
      return std::nullopt;  // the trailer before any image, or no block at all
    }
  }
}

}  // namespace kesta::picture_child
