/*
 * Walks a picture's chunks by their declared lengths and copies the wanted ones into a new byte
 * string, decoding no pixels and checking no checksum. The PNG walk copies chunks whole, so their
 * CRCs still match. The WebP walk stops at the first usable ANMF chunk and wraps that frame's own
 * chunks in a new RIFF container. The integer readers check no bounds, so each walk makes sure the
 * bytes are there before it calls them.
 */
#include "app/picture/child/picture_cuts.h"

#include <algorithm>
#include <cstdint>

namespace kesta::picture_child {

namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void put_little_endian(std::string& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

}  // namespace

std::string png_without_text(std::string_view bytes) {
  if (!bytes.starts_with(kPngSignature)) return std::string(bytes);
  std::string out(kPngSignature);
  std::size_t at = kPngSignature.size();
  while (at + 12 <= bytes.size()) {
    // Held in 64 bits, so that adding the 12 bytes of length, type and CRC to a length near 2^32
    // cannot wrap.
    const std::uint64_t length = big_endian(bytes, at);
    const std::uint64_t whole = 12 + length;
    if (whole > bytes.size() - at) break;
    std::string_view type = bytes.substr(at + 4, 4);
    if (type != "tEXt" && type != "zTXt" && type != "iTXt") out.append(bytes.substr(at, whole));
    at += whole;
    if (type == "IEND") return out;
  }
  // Reached only without a whole IEND: the rest is kept, so the decoder meets the same broken end.
  out.append(bytes.substr(at));
  return out;
}

std::string webp_first_frame(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") return std::string(bytes);
  // The chunks of the file, each "type, length (little-endian), data, a pad byte to even".
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::string_view type = bytes.substr(at, 4);
    const std::uint64_t length = little_endian(bytes, at + 4, 4);
    if (length > bytes.size() - at - 8) break;
    if (type == "ANMF" && length >= 16) {
      std::string_view frame = bytes.substr(at + 8, length);
      // ANMF stores each side less one in three bytes: 2B 01 00 reads as 299, a width of 300.
      const std::uint32_t width = little_endian(frame, 6, 3) + 1;
      const std::uint32_t height = little_endian(frame, 9, 3) + 1;
      // The frame's own chunks: its alpha (ALPH) and its picture (VP8 or VP8L).
      std::string chunks;
      bool alpha = false;
      std::size_t inner = 16;
      while (inner + 8 <= frame.size()) {
        std::string_view inner_type = frame.substr(inner, 4);
        const std::uint64_t inner_length = little_endian(frame, inner + 4, 4);
        const std::uint64_t padded = 8 + inner_length + (inner_length & 1);
        if (inner_length > frame.size() - inner - 8) break;
        if (inner_type == "ALPH" || inner_type == "VP8 " || inner_type == "VP8L") {
          // VP8L can carry alpha in its own data, with no ALPH chunk to announce it.
          alpha = alpha || inner_type == "ALPH" || inner_type == "VP8L";
          // The frame may end before its last pad byte: with 5 data bytes `padded` is 14, and if
          // 13 remain, those are copied and a zero is added below.
          chunks.append(frame.substr(inner, std::min<std::uint64_t>(padded, frame.size() - inner)));
          if (chunks.size() % 2 == 1) chunks += '\0';
        }
        if (inner_type == "VP8 " || inner_type == "VP8L") break;
        inner += padded;
      }
      if (chunks.empty()) return std::string(bytes);
      std::string header;
      header += "VP8X";
      put_little_endian(header, 10, 4);
      header += static_cast<char>(alpha ? 0x10 : 0x00);
      header.append(3, '\0');
      put_little_endian(header, width - 1, 3);
      put_little_endian(header, height - 1, 3);
      std::string out = "RIFF";
      // The RIFF size leaves out its own first 8 bytes: 100 bytes of chunks give 4 + 18 + 100 =
      // 122, in 130 bytes altogether.
      put_little_endian(out, static_cast<std::uint32_t>(4 + header.size() + chunks.size()), 4);
      out += "WEBP";
      return out + header + chunks;
    }
    at += 8 + length + (length & 1);
  }
  return std::string(bytes);
}

}  // namespace kesta::picture_child
