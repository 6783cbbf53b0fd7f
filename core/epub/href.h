// Where a manifest href points inside the archive. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta::epub {

struct HrefPaths {
  std::string as_written;  // normalised against the package's folder
  std::string decoded;     // the same with its percent-escapes decoded
};

// The href taken relative to the package document's folder, with empty and "." pieces
// dropped and ".." removing the piece before it (never climbing above the archive's
// root); then, second, the same path with "%XX" escapes decoded (as UTF-8, invalid
// sequences replaced). Callers looking for an entry try the first form, then the second.
HrefPaths resolve_href(std::string_view package_path, std::string_view href);

}  // namespace kesta::epub
