// The cheap cuts made to a cover's bytes before they are decoded, in the drawing child:
// what a cover never shows yet a decoder would spend time and memory on. A decoder keeps
// every text chunk of a PNG (200 chunks of 7.9 MB inflated each fit in a 1.5 MB file) and
// decodes every frame of an animated WebP onto its whole canvas, though a cover shows
// only its first picture. Pure byte walks; what they cannot read is left as it is for the
// decoder to refuse. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta::picture_child {

// The PNG without its tEXt, zTXt and iTXt chunks; the bytes as they are when they are no
// PNG or a chunk runs past their end (from that chunk on).
std::string png_without_text(std::string_view bytes);

// An animated WebP made a still one of its first frame (that frame's own size, its
// picture and alpha chunks); the bytes as they are when they are no animation or its
// first frame cannot be read.
std::string webp_first_frame(std::string_view bytes);

}  // namespace kesta::picture_child
