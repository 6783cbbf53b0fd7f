// Opening a web link or a folder with the user's handler for it (the desktop's
// xdg-open). Starting the handler is all that is checked: what it then opens, or fails
// to open, is not reported. Any thread; returns once the process has started.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace kesta::platform {

// Starts `xdg-open <target>` (found on PATH) as its own process, the target as one
// argument, no shell in between; the child is reaped in the background, never awaited.
// The error is the system's text of a failed start, e.g.
// "No such file or directory (os error 2)". A target starting with "-" is refused
// without starting anything (xdg-open would take it as an option).
Result<void, std::string> open_in_shell(const std::string& target);

// Opens a folder in the file manager. The folder is handed over as an absolute path, so
// a relative one whose name starts with "-" reaches xdg-open as a folder, never as an
// option. The errors are open_in_shell's.
Result<void, std::string> open_folder_in_shell(const std::filesystem::path& folder);

// What the user is told when `target` (a link, a folder) could not be handed to its
// handler for `error` (open_in_shell's): where xdg-open is missing, "Kesta could not open
// {target}. Install xdg-utils, …"; else "Kesta could not open {target}." The system's
// text goes to standard error.
std::string shell_open_sentence(const std::string& target, const std::string& error);

}  // namespace kesta::platform
