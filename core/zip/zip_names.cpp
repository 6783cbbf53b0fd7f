#include "core/zip/zip_names.h"

#include <zlib.h>

#include <array>

#include "core/text/utf8.h"
#include "core/zip/zip_entry.h"

namespace kesta::zip {

namespace {

constexpr std::array<uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr uint16_t kUnicodePathExtra = 0x7075;

uint16_t le16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
uint32_t le32(std::string_view s, size_t at) { return le16(s, at) | (static_cast<uint32_t>(le16(s, at + 2)) << 16); }

}  // namespace

std::string decode_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      append_utf8(out, kCp437High[b - 0x80]);
  }
  return out;
}

std::string decode_entry_name(std::string_view raw_name, uint16_t flags, std::string_view central_extra) {
  if (flags & kFlagUtf8) return lossy_utf8(raw_name);
  // Info-ZIP's Unicode path field: version 1, the CRC-32 of the stored name, then the
  // name in UTF-8. A CRC that does not match means the name was changed afterwards
  // by a tool that did not know the field, so the field no longer applies.
  size_t at = 0;
  while (at + 4 <= central_extra.size()) {
    uint16_t id = le16(central_extra, at);
    uint16_t size = le16(central_extra, at + 2);
    if (at + 4 + size > central_extra.size()) break;
    std::string_view data = central_extra.substr(at + 4, size);
    if (id == kUnicodePathExtra && data.size() >= 5 && data[0] == 1) {
      uint32_t stored_crc = le32(data, 1);
      uint32_t name_crc = static_cast<uint32_t>(
          ::crc32(0, reinterpret_cast<const Bytef*>(raw_name.data()), static_cast<uInt>(raw_name.size())));
      std::string_view unicode = data.substr(5);
      if (stored_crc == name_crc && is_valid_utf8(unicode)) return std::string(unicode);
    }
    at += 4 + size;
  }
  // Many tools write UTF-8 names without setting the flag. Code page 437 text with
  // bytes above 0x7F almost never forms valid UTF-8 by chance, so valid UTF-8 is taken
  // as such; otherwise every EPUB from such a tool would lose its non-ASCII entries.
  if (is_valid_utf8(raw_name)) return std::string(raw_name);
  return decode_cp437(raw_name);
}

}  // namespace kesta::zip
