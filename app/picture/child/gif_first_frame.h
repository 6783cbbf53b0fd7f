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

}  // namespace kesta::picture_child
