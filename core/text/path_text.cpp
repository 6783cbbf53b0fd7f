/*
 * Passes the path's native bytes through lossy_utf8, without resolving anything.
 */
#include "core/text/path_text.h"

#include "core/text/utf8.h"

namespace kesta {

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace kesta
