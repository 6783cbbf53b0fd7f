// A folder the program writes in below the library's folder (books/ab, covers,
// downloads, plugin-data/…). A link planted at any of its steps, while the program runs
// or before, would send what is written there outside the library, so every step below
// the library's folder is opened without following links and must be a folder. The
// library's folder itself may be a link: the user chose it. Any thread.
#pragma once

#include <filesystem>

#include "core/base/core_error.h"

namespace kesta {

// Makes the folder `below` (relative) inside `top`, each missing step in turn, and
// answers whether its last step was made now (its parent's entries then need flushing
// too). A step that is a link or no folder is Io "{path} is not a folder of the library".
CoreResult<bool> make_inner_folder(const std::filesystem::path& top, const std::filesystem::path& below);

}  // namespace kesta
