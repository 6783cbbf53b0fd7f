// Decoding of ZIP entry names: UTF-8 when an entry says so; without the flag, the
// Unicode path extra field when it matches the stored name, else the stored bytes when
// they are valid UTF-8, else code page 437. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesta::zip {

// Code page 437 bytes as UTF-8 text (bytes below 0x80 are ASCII).
std::string decode_cp437(std::string_view bytes);
// The decoded name of an entry from its raw name bytes, its flags and its central extra field.
std::string decode_entry_name(std::string_view raw_name, uint16_t flags, std::string_view central_extra);

}  // namespace kesta::zip
