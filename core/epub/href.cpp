#include "core/epub/href.h"

#include <vector>

#include "core/text/utf8.h"

namespace kesta::epub {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

HrefPaths resolve_href(std::string_view package_path, std::string_view href) {
  size_t slash = package_path.rfind('/');
  std::string joined(slash == std::string_view::npos ? std::string_view() : package_path.substr(0, slash + 1));
  joined += href;

  std::vector<std::string_view> pieces;
  std::string_view rest = joined;
  while (true) {
    size_t cut = rest.find('/');
    std::string_view piece = rest.substr(0, cut);
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  HrefPaths out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.as_written += '/';
    out.as_written += pieces[i];
  }
  // Decoding comes after normalising, so "%2E%2E" never climbs and "%2F" never splits.
  std::string bytes;
  const std::string& p = out.as_written;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size() && hex_value(p[i + 1]) >= 0 && hex_value(p[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2]));
      i += 2;
    } else {
      bytes += p[i];
    }
  }
  out.decoded = lossy_utf8(bytes);
  return out;
}

}  // namespace kesta::epub
