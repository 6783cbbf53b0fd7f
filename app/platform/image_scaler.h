// Making a small copy of a cover image for the shelf's cards. A cover imported from a
// book is often 1,000-1,600 pixels tall while a card shows it about 150 pixels wide;
// the web view would decode the whole image and scale it on the CPU at every paint.
// A JPEG is decoded at a reduced scale straight away (1/2 to 1/8), so a large cover
// costs little to shrink. The copy is turned upright as its EXIF orientation says (the
// web view shows the full cover so), never enlarged, and encoded as a JPEG, or as a
// PNG when the image has transparency. JPEG, PNG and GIF (its first picture) are read;
// an image cut short counts as damaged, though a decoder would show its first rows.
// Any thread; it blocks while it decodes, so never call it on the window's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace kesta::platform {

struct ScaledImage {
  std::string bytes;
  std::string mime;  // "image/jpeg" or "image/png"
  int width = 0;
  int height = 0;
};

// Images with more pixels than this are not decoded at all: a PNG is decoded whole
// before it is scaled, and such an image would need gigabytes.
inline constexpr std::int64_t kMaxScaledPixels = 64'000'000;

// The image in `bytes` at `width` pixels wide (its height in proportion), or as it is
// when it is no wider. Fails with a sentence when the bytes are no JPEG, PNG or GIF, are
// damaged or cut short, or exceed kMaxScaledPixels.
Result<ScaledImage, std::string> scale_image_to_width(std::string_view bytes, int width);

}  // namespace kesta::platform
