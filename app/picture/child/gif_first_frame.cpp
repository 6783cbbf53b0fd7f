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

int little_endian_16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

void put_little_endian_16(std::string& bytes, std::size_t at, int value) {
  bytes[at] = static_cast<char>(value & 0xff);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

// Where the first image's descriptor starts (after the screen, its table and the
// extensions before it); nothing when the bytes are no GIF or end before it does.
std::optional<std::size_t> first_image_at(std::string_view bytes) {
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
    } else if (introducer == 0x2C) {
      if (at + 10 > bytes.size()) return std::nullopt;
      return at;
    } else {
      return std::nullopt;  // the trailer before any image, or no block at all
    }
  }
}

}  // namespace

std::optional<std::string> gif_first_frame(std::string_view bytes) {
  std::optional<std::size_t> at = first_image_at(bytes);
  if (!at) return std::nullopt;
  // An image: its descriptor (10 bytes), table, code size, data.
  std::size_t data = *at + 10 + color_table_bytes(static_cast<std::uint8_t>(bytes[*at + 9])) + 1;
  std::optional<std::size_t> end = past_sub_blocks(bytes, data);
  if (!end) return std::nullopt;
  std::string first(bytes.substr(0, *end));
  first.push_back('\x3B');
  return first;
}

std::optional<GifFrame> gif_frame_alone(std::string_view bytes) {
  std::optional<std::size_t> at = first_image_at(bytes);
  if (!at) return std::nullopt;
  GifFrame frame;
  frame.screen_width = little_endian_16(bytes, 6);
  frame.screen_height = little_endian_16(bytes, 8);
  frame.left = little_endian_16(bytes, *at + 1);
  frame.top = little_endian_16(bytes, *at + 3);
  frame.width = little_endian_16(bytes, *at + 5);
  frame.height = little_endian_16(bytes, *at + 7);
  frame.bytes = std::string(bytes);
  put_little_endian_16(frame.bytes, 6, frame.width);
  put_little_endian_16(frame.bytes, 8, frame.height);
  put_little_endian_16(frame.bytes, *at + 1, 0);
  put_little_endian_16(frame.bytes, *at + 3, 0);
  return frame;
}

}  // namespace kesta::picture_child
