#include "app/platform/asset_scope.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/text/percent_escapes.h"
#include "core/text/ascii.h"

namespace kesta::platform {

namespace fs = std::filesystem;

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

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::optional<std::string> decoded = percent_decode_strict(text);
  if (decoded && decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::string_view image_mime_type(const fs::path& path) {
  std::string name = path.filename().string();
  std::optional<std::string_view> found = file_extension(name);
  std::string ext = found ? ascii_lower(*found) : std::string();
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "avif") return "image/avif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

Result<void, std::string> AssetScope::allow(const fs::path& folder) {
  if (folder.empty()) return fail(std::string("the asset scope cannot allow an empty path"));
  fs::path canonical = canonical_folder(folder);
  std::lock_guard lock(mutex_);
  folders_.push_back(std::move(canonical));
  return {};
}

Result<fs::path, int> AssetScope::resolve(std::string_view request_path) const {
  // One segment holding the encoded absolute path ("/%2Fhome%2F…"), or the path written
  // plainly after the host ("/home/…").
  if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  std::optional<std::string> decoded = percent_decode(request_path);
  if (!decoded || decoded->empty()) return fail(400);
  if (decoded->front() != '/') decoded->insert(decoded->begin(), '/');
  std::error_code error;
  fs::path canonical = fs::canonical(fs::path(*decoded), error);
  std::vector<fs::path> folders;
  {
    std::lock_guard lock(mutex_);
    folders = folders_;
  }
  // The scope decides before existence does, so a refused path reveals nothing.
  fs::path judged = error ? fs::path(*decoded).lexically_normal() : canonical;
  bool inside = false;
  for (const fs::path& folder : folders) inside = inside || is_within(judged, canonical_folder(folder));
  if (!inside) return fail(403);
  if (error || !fs::is_regular_file(canonical, error)) return fail(404);
  return canonical;
}

SchemeResponse AssetScope::serve(const SchemeRequest& request) const {
  Result<fs::path, int> path = resolve(request.path);
  if (!path) {
    int status = path.error();
    return SchemeResponse::text(status, status == 403   ? "forbidden path"
                                        : status == 404 ? "file not found"
                                                        : "malformed asset path");
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) return SchemeResponse::text(404, "file not found");
  SchemeResponse response;
  response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return SchemeResponse::text(500, "the file could not be read");
  response.content_type = std::string(image_mime_type(*path));
  return response;
}

}  // namespace kesta::platform
