#include "app/platform/asset_scope.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "app/picture/cover_read_budget.h"
#include "core/files/image_kind.h"
#include "core/crypto/sha256.h"
#include "core/files/read_file.h"
#include "core/files/thumbnail_cache.h"
#include "core/text/ascii.h"
#include "core/text/percent_escapes.h"

namespace kesta::platform {

namespace fs = std::filesystem;
using picture::cover_input_budget;
using picture::Fit;
using picture::kFullSizeLongSide;

namespace {

// The folder in its canonical form when it exists; otherwise its lexically normal form
// below the canonical form of its nearest existing parent.
fs::path canonical_folder(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  if (error) absolute = folder;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal();
  return resolved;
}

bool is_within(const fs::path& candidate, const fs::path& folder) {
  auto c = candidate.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
    if (f->empty() && std::next(f) == folder.end()) return true;  // trailing separator
    if (c == candidate.end() || *c != *f) return false;
  }
  return true;
}

SchemeResponse image_response(std::string bytes, std::string_view mime) {
  SchemeResponse response;
  response.body = std::move(bytes);
  response.content_type = std::string(mime);
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace

Result<std::optional<int>, int> asked_thumbnail_width(std::string_view uri) {
  std::size_t mark = uri.find('?');
  if (mark == std::string_view::npos) return std::optional<int>();
  std::string_view query = uri.substr(mark + 1);
  constexpr std::string_view kName = "width=";
  if (query.substr(0, kName.size()) != kName) return fail(400);
  std::string_view digits = query.substr(kName.size());
  int width = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
  // Plain digits only: no leading zero, nothing after them (a sign fails the range).
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '0') return fail(400);
  if (width < kThumbnailWidthStep || width > kLargestThumbnailWidth || width % kThumbnailWidthStep != 0)
    return fail(400);
  return std::optional<int>(width);
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::optional<std::string> decoded = percent_decode_strict(text);
  if (decoded && decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::string_view image_mime_type(const fs::path& path) {
  std::string name = path.filename().string();
  std::optional<std::string_view> found = file_extension(name);
  std::string ext = found ? ascii_lower(*found) : std::string();
  if (std::optional<ImageKind> kind = image_kind_of_extension(ext)) return image_mime_type(*kind);
  if (ext == "avif") return "image/avif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "ico") return "image/x-icon";
  return kNotAnImage;
}

Result<void, std::string> AssetScope::allow(const fs::path& folder, std::optional<fs::path> thumbnails) {
  if (folder.empty()) return fail(std::string("the asset scope cannot allow an empty path"));
  fs::path canonical = canonical_folder(folder);
  std::lock_guard lock(mutex_);
  allowed_.push_back(Allowed{std::move(canonical), std::move(thumbnails)});
  return {};
}

Result<fs::path, int> AssetScope::resolve(std::string_view request_path) const {
  Result<Found, int> found = find(request_path);
  if (!found) return fail(found.error());
  return std::move(found->path);
}

Result<AssetScope::Found, int> AssetScope::find(std::string_view request_path) const {
  // One segment holding the encoded absolute path ("/%2Fhome%2F…"), or the path written
  // plainly after the host ("/home/…").
  if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  std::optional<std::string> decoded = percent_decode(request_path);
  if (!decoded || decoded->empty()) return fail(400);
  if (decoded->front() != '/') decoded->insert(decoded->begin(), '/');
  std::error_code error;
  fs::path canonical = fs::canonical(fs::path(*decoded), error);
  std::vector<Allowed> allowed;
  {
    std::lock_guard lock(mutex_);
    allowed = allowed_;
  }
  // The scope decides before existence does, so a refused path reveals nothing.
  fs::path judged = error ? fs::path(*decoded).lexically_normal() : canonical;
  const Allowed* inside = nullptr;
  for (const Allowed& each : allowed) {
    if (inside == nullptr && is_within(judged, canonical_folder(each.folder))) inside = &each;
  }
  if (inside == nullptr) return fail(403);
  if (error || !fs::is_regular_file(canonical, error)) return fail(404);
  return Found{canonical, inside->thumbnails};
}

SchemeResponse AssetScope::serve(const SchemeRequest& request) const {
  Result<std::optional<int>, int> width = asked_thumbnail_width(request.uri);
  Result<Found, int> found = width ? find(request.path) : Result<Found, int>(fail(width.error()));
  if (!found) {
    int status = found.error();
    return SchemeResponse::text(status, status == 403   ? "forbidden path"
                                        : status == 404 ? "file not found"
                                                        : "malformed asset path");
  }
  // The page shows images only (covers): anything else in the scope stays unserved.
  std::string_view mime = image_mime_type(found->path);
  if (mime == kNotAnImage) return SchemeResponse::text(403, "not an image");
  // No larger than any cover the library keeps, and read only once the bytes fit beside
  // the other covers being read.
  std::error_code error;
  const std::uintmax_t file_bytes = fs::file_size(found->path, error);
  if (error) return SchemeResponse::text(404, "file not found");
  if (file_bytes > kMaxCoverBytes) return SchemeResponse::text(422, "the cover cannot be shown");
  ByteBudget::Grant reading = cover_input_budget().take(file_bytes);
  CoreResult<std::string> bytes =
      read_whole_file(found->path, kMaxCoverBytes, CoreError::invalid("the cover cannot be shown"));
  if (!bytes) {
    return bytes.error().text == "the cover cannot be shown" ? SchemeResponse::text(422, "the cover cannot be shown")
                                                             : SchemeResponse::text(404, "file not found");
  }
  // Never the file itself: a picture made by the drawing child, filling a card's box of the
  // asked width or at the bounded full size; what cannot be made into a picture (a bomb,
  // an image over the pixel limit, a damaged file) is refused, and the page shows its
  // typeset cover.
  const int size = width->has_value() ? **width : kFullSizeLongSide;
  const Fit fit = width->has_value() ? Fit::card : Fit::long_side;
  std::string digest = sha256_hex(*bytes);
  bool tried = false;
  Result<Thumbnail, picture::PictureFailure> picture =
      pictures_.picture(*bytes, digest, size, fit, found->thumbnails, &tried);
  if (!picture) {
    if (tried) {
      std::fprintf(stderr, "the cover %s cannot be shown: %s\n", found->path.c_str(),
                   std::string(describe(picture.error())).c_str());
    }
    return SchemeResponse::text(422, "the cover cannot be shown");
  }
  return image_response(std::move(picture->bytes), picture->mime);
}

}  // namespace kesta::platform
