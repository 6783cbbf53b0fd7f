#include "core/files/image_kind.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/files/regular_file.h"
#include "core/text/ascii.h"
#include "core/xml/xml_prologue.h"

namespace kesta {

namespace {

// An SVG drawing: markup whose first element is svg, after a prologue read as XML reads
// it. Its document type may declare entities (an editor's namespace names, or a bomb: no
// reading of the text tells them apart); a drawing is only ever drawn into pixels by a
// bounded child process, never handed to the web view.
std::optional<xml::Prologue> svg_prologue(std::string_view bytes) {
  return xml::read_prologue(bytes, xml::Subset::read_through);
}
bool looks_like_svg(std::string_view bytes) {
  std::optional<xml::Prologue> prologue = svg_prologue(bytes);
  return prologue && prologue->root == "svg";
}

// `head` is the image's start (every byte when it is small), `size` its whole length.
CoreResult<void> check_cover(std::uintmax_t size, std::string_view head, std::string_view extension) {
  if (size == 0) return fail(CoreError::invalid("Cover image is empty"));
  if (size > kMaxCoverBytes)
    return fail(CoreError::invalid(fmt::format("Cover image must be at most {} MB", kMaxCoverBytes / (1024 * 1024))));
  std::optional<ImageKind> declared = image_kind_of_extension(extension);
  if (!declared) return fail(CoreError::invalid("Cover image must be JPEG, PNG, GIF, WebP or SVG"));
  if (image_kind_of_bytes(head) == declared) return {};
  // A drawing is refused for what keeps it from being read, never for its format.
  if (declared == ImageKind::svg) {
    if (!svg_prologue(head)) return fail(CoreError::invalid("Cover drawing's text cannot be read"));
    return fail(CoreError::invalid("Cover drawing does not begin with an svg element"));
  }
  return fail(CoreError::invalid(fmt::format("Cover image is not in {} format", image_kind_name(*declared))));
  return {};
}

}  // namespace

std::optional<ImageKind> image_kind_of_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageKind::jpeg;
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return ImageKind::png;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageKind::gif;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageKind::webp;
  if (looks_like_svg(bytes)) return ImageKind::svg;
  return std::nullopt;
}

std::optional<ImageKind> image_kind_of_extension(std::string_view extension) {
  std::string ext = ascii_lower(extension);
  if (ext == "jpg" || ext == "jpeg") return ImageKind::jpeg;
  if (ext == "png") return ImageKind::png;
  if (ext == "gif") return ImageKind::gif;
  if (ext == "webp") return ImageKind::webp;
  if (ext == "svg") return ImageKind::svg;
  return std::nullopt;
}

// In the order of ImageKind.
constexpr std::string_view kMimeTypes[] = {"image/jpeg", "image/png", "image/gif", "image/webp", "image/svg+xml"};
constexpr std::string_view kNames[] = {"JPEG", "PNG", "GIF", "WebP", "SVG"};

std::string_view image_mime_type(ImageKind kind) { return kMimeTypes[static_cast<std::size_t>(kind)]; }

std::string_view image_kind_name(ImageKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

CoreResult<void> check_cover_image(std::string_view bytes, std::string_view extension) {
  return check_cover(bytes.size(), bytes, extension);
}

CoreResult<void> check_cover_file(const std::filesystem::path& path, std::string_view extension) {
  RegularFile file = TRY(open_regular_file(path));
  // Enough for every signature and an SVG's prologue.
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(xml::kMaxPrologueBytes, file.size)), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const std::size_t count = TRY(read_measured(file, std::span<char>(head.data() + got, head.size() - got)));
    if (count == 0) break;
    got += count;
  }
  head.resize(got);
  return check_cover(file.size, head, extension);
}

}  // namespace kesta
