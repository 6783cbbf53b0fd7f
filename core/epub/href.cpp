/*
 * Joins an href to the folder of the package document, normalises the result piece by piece, and
 * derives the percent-decoded form from that.
 */
#include "core/epub/href.h"

#include <vector>

#include "core/text/percent_escapes.h"
#include "core/text/utf8.h"

namespace kesta::epub {

HrefPaths resolve_href(std::string_view package_path, std::string_view href) {
  size_t slash = package_path.rfind('/');
  std::string joined(slash == std::string_view::npos ? std::string_view() : package_path.substr(0, slash + 1));
  joined += href;

  // The pieces are views into joined, which must stay unchanged until they are put together. With
  // the package at "OEBPS/text/book.opf", the href "../img/a.png" pops "text" and gives
  // "OEBPS/img/a.png".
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
  out.decoded = lossy_utf8(percent_decode_lenient(out.as_written));
  return out;
}

}  // namespace kesta::epub
