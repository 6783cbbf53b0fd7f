#include "core/files/thumbnail_cache.h"

#include <system_error>

#include "core/crypto/sha256.h"
#include "core/files/read_file.h"
#include "core/files/replace_file.h"
#include "core/text/ascii.h"

namespace kesta {

namespace {

// The header of a kept file, line by line, then an empty line and the image:
//   kesta-thumbnail 1
//   source <SHA-256 of the cover>
//   width <width>
//   type <image/jpeg or image/png>
//   sha256 <SHA-256 of the image that follows>
constexpr std::string_view kMagic = "kesta-thumbnail 1\n";

std::string header_of(std::string_view source_sha256, int width, const Thumbnail& thumbnail) {
  std::string header(kMagic);
  header += "source " + std::string(source_sha256) + "\n";
  header += "width " + std::to_string(width) + "\n";
  header += "type " + thumbnail.mime + "\n";
  header += "sha256 " + sha256_hex(thumbnail.bytes) + "\n\n";
  return header;
}

bool is_kept_type(std::string_view mime) { return mime == "image/jpeg" || mime == "image/png"; }

// Only a digest and a positive width ever make a file name here.
bool is_key(std::string_view source_sha256, int width) {
  return source_sha256.size() == 64 && is_lower_hex(source_sha256) && width > 0;
}

// Takes "<name> <value>\n" off the front of `text`; the value, or nothing when the line
// is not that.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view name) {
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos || text.substr(0, name.size()) != name || end <= name.size() ||
      text[name.size()] != ' ')
    return std::nullopt;
  std::string_view value = text.substr(name.size() + 1, end - name.size() - 1);
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

std::filesystem::path ThumbnailCache::path_of(std::string_view source_sha256, int width) const {
  return folder_ / (std::string(source_sha256) + "-" + std::to_string(width) + ".thumb");
}

std::optional<Thumbnail> ThumbnailCache::find(std::string_view source_sha256, int width) const {
  if (!is_key(source_sha256, width)) return std::nullopt;
  CoreResult<std::optional<std::string>> read = read_file_if_present(path_of(source_sha256, width));
  if (!read.ok() || !read->has_value()) return std::nullopt;
  std::string_view text = **read;
  if (text.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  text.remove_prefix(kMagic.size());
  std::optional<std::string_view> source = take_line(text, "source");
  std::optional<std::string_view> kept_width = take_line(text, "width");
  std::optional<std::string_view> type = take_line(text, "type");
  std::optional<std::string_view> digest = take_line(text, "sha256");
  if (!source || *source != source_sha256 || !kept_width || *kept_width != std::to_string(width) || !type ||
      !is_kept_type(*type) || !digest || text.substr(0, 1) != "\n")
    return std::nullopt;
  text.remove_prefix(1);
  if (text.empty() || sha256_hex(text) != *digest) return std::nullopt;
  return Thumbnail{std::string(text), std::string(*type)};
}

CoreResult<void> ThumbnailCache::keep(std::string_view source_sha256, int width, const Thumbnail& thumbnail) const {
  if (!is_key(source_sha256, width))
    return fail(CoreError::invalid("A scaled cover needs its cover's SHA-256 and a width."));
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return fail(io_error(error));
  return write_file_replacing_unflushed(path_of(source_sha256, width),
                                        header_of(source_sha256, width, thumbnail) + thumbnail.bytes);
}

}  // namespace kesta
