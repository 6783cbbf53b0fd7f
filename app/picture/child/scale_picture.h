// The drawing child's own work: a cover's bytes decoded (a JPEG by libjpeg, the others by
// gdk-pixbuf) and made the picture the web view shows. Runs only in kesta-picture, never in
// the program, whose limits (address space, CPU time, the wall clock its parent keeps)
// bound whatever a decoder spends. A JPEG is decoded at a reduced scale (1/2 to 1/8) when
// that is still large enough; a GIF's first frame is drawn on its logical screen; the
// picture is turned upright as its EXIF orientation says, never enlarged, and encoded as
// a JPEG, or as a PNG when it has transparency. A whole picture that shows nothing (every
// pixel transparent, or a few pixels a side, as calibre's 1 by 1 covers of its own guides)
// is no picture: the page shows its typeset cover, with the title, instead.
#pragma once

#include <string>
#include <string_view>

namespace kesta::picture_child {

// How the size bounds the picture:
// - card: it fills a card's box `size` wide and half as tall again (a cover's 2:3 shape,
//   cropped to fit there), so a wide cover is made from the height it is shown at; its
//   longer side is at most kLongestCardSide;
// - long_side: its longer side is `size` (the bounded full size).
enum class Fit { card, long_side };

inline constexpr int kLongestCardSide = 2048;
// Images with more pixels than this are not decoded at all.
inline constexpr long long kMaxPixels = 64'000'000;
// A picture with a side shorter than this shows nothing a reader could tell.
inline constexpr int kSmallestShownSide = 8;

enum class Outcome { made, damaged, too_large, blank, out_of_memory };

struct Made {
  Outcome outcome = Outcome::damaged;
  std::string bytes;
  std::string mime;
  int width = 0;
  int height = 0;
};

// The card box's height for a width.
inline int card_height(int width) { return (width * 3 + 1) / 2; }

// The shown size of a picture `width` by `height` (upright) fitted as `fit` says.
struct Size {
  int width;
  int height;
};
Size fitted_size(int width, int height, int size, Fit fit);

// Where the decoded picture lies on the canvas it is shown on: a GIF's first frame on its
// logical screen, the rest of the screen transparent.
struct Canvas {
  int width;
  int height;
  int left;
  int top;
};

// `format` is gdk-pixbuf's loader name: "jpeg", "png", "gif" or "webp".
Made scale_picture(std::string_view bytes, const char* format, int size, Fit fit, const Canvas* canvas = nullptr);

}  // namespace kesta::picture_child
