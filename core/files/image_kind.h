// Which kind of image a cover is: told by its first bytes (as the cover scaler picks its
// decoder) and by its file extension (as the cover route names its type), and the check
// a cover passes before the library stores it from bytes sent to it (a command, a
// backup, another device). Pure; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

enum class ImageKind { jpeg, png, gif, webp, svg };

// By signature: JPEG (FF D8 FF), PNG (its eight-byte signature), GIF (GIF87a or
// GIF89a), WebP (RIFF, a size, WEBP), SVG (text whose first element, after a prologue
// read as XML reads it, internal subset and all, is svg). Nothing for anything else.
std::optional<ImageKind> image_kind_of_bytes(std::string_view bytes);
// By extension, without its dot and in any case: jpg, jpeg, png, gif, webp, svg.
std::optional<ImageKind> image_kind_of_extension(std::string_view extension);
std::string_view image_mime_type(ImageKind kind);
// "JPEG", "PNG", "GIF", "WebP", "SVG".
std::string_view image_kind_name(ImageKind kind);

// Larger than any real cover, small enough that a cover never weighs on a listing.
inline constexpr std::size_t kMaxCoverBytes = 20 * 1024 * 1024;

// The bytes are a cover the library keeps: not empty, at most kMaxCoverBytes, of a kind
// the extension names and of that kind by their signature. Each refusal is a sentence
// ("Cover image is not in PNG format"; a drawing's says why it cannot be read: "Cover
// drawing's text cannot be read", "Cover drawing does not begin with an svg element").
CoreResult<void> check_cover_image(std::string_view bytes, std::string_view extension);
// The same for a file, read no further than its first bytes. Io errors as they come.
CoreResult<void> check_cover_file(const std::filesystem::path& path, std::string_view extension);

}  // namespace kesta
