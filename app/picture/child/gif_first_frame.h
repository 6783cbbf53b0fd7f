// A GIF cut to its first picture. A decoder handed a whole animation reads every frame
// (ten thousand frames cost half a minute), though a cover shows only the first. Pure;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesta::picture_child {

// The GIF's header, colour table, the blocks before its first image and that image,
// followed by the trailer; nothing when the bytes are no GIF or end before the first
// image does.
std::optional<std::string> gif_first_frame(std::string_view bytes);

// A GIF's first picture as a GIF of its own size, and where it lies on the logical screen
// it is shown on: a first frame may cover only part of its screen (300 by 440 pixels at
// +0+10 on a screen of 300 by 450), and a decoder that draws it alone must be told both to
// check that every row of the frame came and to draw it on its screen.
struct GifFrame {
  std::string bytes;  // the screen made the frame's size, the frame at +0+0
  int screen_width = 0;
  int screen_height = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Nothing when the bytes are no GIF or end before the first image's descriptor does.
std::optional<GifFrame> gif_frame_alone(std::string_view bytes);

}  // namespace kesta::picture_child
