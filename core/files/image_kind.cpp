#include "core/files/image_kind.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/files/regular_file.h"
#include "core/text/ascii.h"

namespace kesta {

namespace {

// An SVG drawing: after a byte order mark and blanks, markup whose first element is svg.
bool looks_like_svg(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // The prologue (declaration, comments, doctype) is short in any real drawing.
  std::string_view head = bytes.substr(0, 4096);
  std::size_t at = head.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || head[at] != '<') return false;
  while (at < head.size() && head[at] == '<') {
    std::string_view rest = head.substr(at);
    if (rest.starts_with("<svg") && rest.size() > 4 &&
        (rest[4] == ' ' || rest[4] == '>' || rest[4] == '\t' || rest[4] == '\n' || rest[4] == '\r'))
      return true;
    if (!rest.starts_with("<?") && !rest.starts_with("<!")) return false;
    const bool comment = rest.starts_with("<!--");
    std::size_t end = comment ? rest.find("-->") : rest.find('>');
    if (end == std::string_view::npos) return false;
    at = head.find_first_not_of(" \t\r\n", at + end + (comment ? 3 : 1));
    if (at == std::string_view::npos) return false;
  }
  return false;
}

// `head` is the image's start (every byte when it is small), `size` its whole length.
CoreResult<void> check_cover(std::uintmax_t size, std::string_view head, std::string_view extension) {
  if (size == 0) return fail(CoreError::invalid("Cover image is empty"));
  if (size > kMaxCoverBytes)
    return fail(CoreError::invalid(fmt::format("Cover image must be at most {} MB", kMaxCoverBytes / (1024 * 1024))));
  std::optional<ImageKind> declared = image_kind_of_extension(extension);
  if (!declared) return fail(CoreError::invalid("Cover image must be JPEG, PNG, GIF, WebP or SVG"));
  if (image_kind_of_bytes(head) != declared)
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
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(4096, file.size)), '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const std::size_t count = TRY(read_measured(file, std::span<char>(head.data() + got, head.size() - got)));
    if (count == 0) break;
    got += count;
  }
  return check_cover(file.size, head, extension);
}

}  // namespace kesta
