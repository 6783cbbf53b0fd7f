// Base64 of RFC 4648. Encoding: the standard alphabet with padding, or the URL-safe
// alphabet without it. Decoding: the standard alphabet, strictly (canonical padding,
// no blanks, unused low bits zero), failing with the decoder's sentence:
//   "Invalid symbol {byte}, offset {offset}."   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {offset}."   "Invalid padding"
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace kesta {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);

Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace kesta
