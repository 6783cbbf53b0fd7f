// The asset facility's scope: the folders whose files the page may load through
// asset://localhost/<percent-encoded absolute path> (the library's covers folder).
// A request is served only when its path, made canonical (".." and symbolic links
// resolved), lies inside an allowed folder and names a regular file with an image's
// extension.
// Thread-safe: allow() and resolve() may be called from any thread at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/scheme.h"
#include "core/base/result.h"

namespace kesta::platform {

class AssetScope {
 public:
  // Adds a folder (and everything below it). The folder need not exist yet.
  Result<void, std::string> allow(const std::filesystem::path& folder);

  // Turns the request path ("/%2Fhome%2Fa%2Fcovers%2Fx.jpg", or "/home/a/covers/x.jpg") into
  // the canonical path of an allowed regular file, or the HTTP status that refuses it:
  // 400 malformed, 403 outside the scope, 404 missing or not a file.
  Result<std::filesystem::path, int> resolve(std::string_view request_path) const;

  // Serves one request: the image's bytes with its MIME type, or the refusal (403 also
  // for a file that is not an image).
  SchemeResponse serve(const SchemeRequest& request) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;  // canonical where they existed when allowed
};

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);
// The MIME type of a cover or other image by its extension; kNotAnImage for any other.
inline constexpr std::string_view kNotAnImage = "application/octet-stream";
std::string_view image_mime_type(const std::filesystem::path& path);

}  // namespace kesta::platform
