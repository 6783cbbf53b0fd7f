// CoverImage: one cover image as the metadata plug-in answers it and the page sends it
// back to be stored: where it came from, its format's name (the stored file's
// extension), its size in pixels and its bytes in standard padded Base64. Only the
// shapes are checked here; nothing looks at the bytes. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/json/json_decode.h"

namespace kesta::plugin {

struct CoverImage {
  std::string source;
  std::string format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data_base64;

  bool operator==(const CoverImage&) const = default;
};

// An object with all five keys (others ignored; presence checked in field order) or
// an array of the five values in that order.
CoreResult<void> decode(JsonValue value, CoverImage& out);

// The image bytes, decoded strictly; a failure is the plug-in runtime error's display
// text around "cover is not valid base64: {}" and the decoder's sentence.
Result<std::vector<std::uint8_t>, std::string> cover_image_bytes(const CoverImage& cover);

}  // namespace kesta::plugin
