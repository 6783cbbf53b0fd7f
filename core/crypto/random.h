// Random bytes from the operating system's generator (through OpenSSL), and version-4
// UUIDs made from them. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kesta {

void fill_random(std::span<std::uint8_t> out);

// 16 random bytes with the version (4) and variant (10xx) bits set.
std::array<std::uint8_t, 16> new_uuid_v4_bytes();
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case, 36 characters.
std::string format_uuid(const std::array<std::uint8_t, 16>& bytes);
std::string new_uuid_v4();

}  // namespace kesta
