// Making the picture of a cover that the web view shows: the web view never receives a
// cover's own bytes, only a picture made here, at a card's width or at a bounded full
// size (kFullSizeLongSide on its longer side). A cover imported from a book is often
// 1,000-1,600 pixels tall while a card shows it about 150 pixels wide, and a hostile one
// may declare 23,000 by 23,000 pixels or ten thousand frames.
// JPEG, PNG, GIF (its first frame only: the rest is cut off before decoding), WebP and
// SVG are read. A JPEG is decoded at a reduced scale straight away (1/2 to 1/8), so a
// large cover costs little to shrink; every decode first takes what its pixels need
// from the one budget all decodes share (cover_decode_budget()), waiting its turn when
// it does not fit. An SVG is drawn by librsvg in a bounded child process
// (drawing_child.h) and its PNG decoded as any other picture. The picture is turned
// upright as its EXIF orientation says, never enlarged, and encoded as a JPEG, or as a
// PNG when the image has transparency. An image cut short counts as damaged, though a
// decoder would show its first rows.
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
// before it is scaled, and such an image would need gigabytes. At four bytes a pixel it
// is the whole decode budget, so such an image is decoded alone.
inline constexpr std::int64_t kMaxScaledPixels = 64'000'000;

// The longest side of a cover's full-size picture (the open book panel, the editor).
inline constexpr int kFullSizeLongSide = 2048;

// How `size` bounds the picture: its width (a card), or its longer side (full size).
enum class Fit { width, long_side };

// The image in `bytes` at `size` pixels wide or on its longer side (the other side in
// proportion), or as it is when it is no larger. Fails with a sentence when the bytes
// are no JPEG, PNG, GIF, WebP or SVG, are damaged or cut short, exceed kMaxScaledPixels,
// or are a drawing the child could not draw within its bounds.
Result<ScaledImage, std::string> scale_image(std::string_view bytes, int size, Fit fit);

inline Result<ScaledImage, std::string> scale_image_to_width(std::string_view bytes, int width) {
  return scale_image(bytes, width, Fit::width);
}

}  // namespace kesta::platform
