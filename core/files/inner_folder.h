// A folder the program writes in below a folder it was given: below the library's folder
// (books/ab, covers, downloads, plugin-data/…) or below an e-reader's drive (Books). A
// link planted at any of its steps, while the program runs or before, would send what is
// written there elsewhere (outside the library, off the drive), so every step below the
// given folder is opened without following links and must be a folder. The given folder
// itself may be a link: the user chose it, or the system mounted it. Any thread.
#pragma once

#include <filesystem>
#include <functional>

#include "core/base/core_error.h"
#include "core/files/regular_file.h"

namespace kesta {

struct InnerFolder {
  FileDescriptor fd;  // the folder reached, open for use with the *at calls
  bool made = false;  // its last step was made now (its parent's entries need flushing too)
};

// Makes the folder `below` (relative) inside `top`, each missing step in turn, and opens
// it. A step that is a link or no folder, or "..", is `not_a_folder(the path so far)`;
// other failures are Io.
CoreResult<InnerFolder> open_inner_folder(const std::filesystem::path& top, const std::filesystem::path& below,
                                          const std::function<CoreError(const std::filesystem::path&)>& not_a_folder);

// open_inner_folder below the library's folder, answering whether the last step was made
// now. A step that is a link or no folder is Io "{path} is not a folder of the library".
CoreResult<bool> make_inner_folder(const std::filesystem::path& top, const std::filesystem::path& below);

}  // namespace kesta
