// The asset facility's scope: the folders whose files the page may load through
// asset://localhost/<percent-encoded absolute path> (the library's covers folder).
// A request is served only when its path, made canonical (".." and symbolic links
// resolved), lies inside an allowed folder and names a regular file with an image's
// extension.
// The web view never receives the file itself, only a picture made from it
// (app/picture/): a card asks for a cover scaled to its width, the same address with
// "?width=N" after it, N one of the thumbnail widths; the address without a query is the
// bounded full size (kFullSizeLongSide on the longer side). The width picks only the
// form of the file the path names: the path is judged by the same rule, and the picture
// is made from that file (or found in the thumbnail folder given with the file's allowed
// folder, by the file's content and the size). A file no picture can be made of (a
// drawing its child could not draw within its bounds, an image over the pixel limit, a
// damaged one) is answered 422, remembered for the rest of the run, and the page shows
// its typeset cover.
// Thread-safe: allow(), resolve() and serve() may be called from any thread at once;
// serve() blocks while it reads and scales, so it runs on the scheme's blocking pool.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/picture/cover_pictures.h"
#include "app/platform/scheme.h"
#include "core/base/result.h"

namespace kesta::platform {

class AssetScope {
 public:
  // Adds a folder (and everything below it), with the folder where scaled copies of
  // its images are kept, if any. Neither folder need exist yet.
  Result<void, std::string> allow(const std::filesystem::path& folder,
                                  std::optional<std::filesystem::path> thumbnails = std::nullopt);

  // Turns the request path ("/%2Fhome%2Fa%2Fcovers%2Fx.jpg", or "/home/a/covers/x.jpg") into
  // the canonical path of an allowed regular file, or the HTTP status that refuses it:
  // 400 malformed, 403 outside the scope, 404 missing or not a file.
  Result<std::filesystem::path, int> resolve(std::string_view request_path) const;

  // Serves one request: the picture made from the image (JPEG or PNG) with its MIME
  // type, or the refusal (403 also for a file that is not an image; 400 for a query
  // that is not one allowed width; 422 for an image no picture can be made of).
  SchemeResponse serve(const SchemeRequest& request) const;

 private:
  struct Allowed {
    std::filesystem::path folder;  // canonical where it existed when allowed
    std::optional<std::filesystem::path> thumbnails;
  };
  struct Found {
    std::filesystem::path path;
    std::optional<std::filesystem::path> thumbnails;
  };
  Result<Found, int> find(std::string_view request_path) const;

  mutable std::mutex mutex_;
  std::vector<Allowed> allowed_;
  mutable picture::CoverPictures pictures_;
};

// The widths a scaled cover is made at: multiples of 64 from 64 to 512 pixels, so that
// few copies of a cover are ever kept. The page rounds the width it draws a cover at
// (times the screen's pixel ratio) up to one of them.
inline constexpr int kThumbnailWidthStep = 64;
inline constexpr int kLargestThumbnailWidth = 512;
// The width the query of a request's address asks for: none without a query, the width
// for exactly "width=N" with N an allowed width in plain digits, 400 for any other query.
Result<std::optional<int>, int> asked_thumbnail_width(std::string_view uri);

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);
// The MIME type of a cover or other image by its extension; kNotAnImage for any other.
inline constexpr std::string_view kNotAnImage = "application/octet-stream";
std::string_view image_mime_type(const std::filesystem::path& path);

}  // namespace kesta::platform
