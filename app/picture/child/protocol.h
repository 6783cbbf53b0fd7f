// What the program and its drawing child (kesta-picture) say to each other beyond the
// picture itself: the child's exit statuses and the sizes it reads. Shared by both.
#pragma once

#include <cstddef>

namespace kesta::picture_child {

inline constexpr int kDamaged = 65;      // no whole picture of its kind: damaged, cut short
inline constexpr int kTooLarge = 66;     // more pixels than the child decodes
inline constexpr int kUnavailable = 69;  // rsvg-convert is missing or could not be started
inline constexpr int kUsage = 64;        // the program asked for something the child does not do
inline constexpr int kBlank = 67;        // a whole picture that shows nothing: transparent, or a few pixels a side
inline constexpr int kOutOfMemory = 68;  // the decoder could not have the memory the picture needs

// The most the child reads of a cover (the library keeps none larger than 20 MB) and of a
// drawn PNG (a 2048-pixel square of four bytes a pixel, with room to spare).
inline constexpr std::size_t kMaxInputBytes = std::size_t{24} << 20;
inline constexpr std::size_t kMaxDrawnBytes = std::size_t{48} << 20;

}  // namespace kesta::picture_child
