// Where the native file dialogs open. Left to itself the toolkit opens a folder chooser on
// its list of recent files, where Open stays disabled; every dialog is therefore given a
// real folder: the one the page asked for, else the last folder a dialog answered with,
// else the home folder. Any thread; reads the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kesta::platform {

// The folder a dialog opens on. `asked` is the page's defaultPath: a folder, or a file
// (a save dialog's suggestion) whose folder is taken; a bare file name, an empty text or
// a folder that no longer exists falls through to `last`, then to `home`.
std::filesystem::path dialog_start_folder(std::string_view asked, const std::optional<std::filesystem::path>& last,
                                          const std::filesystem::path& home);

// The folder to remember from a dialog's answer: the chosen folder itself when the
// dialog chose folders, else the chosen file's folder.
std::filesystem::path answered_folder(const std::filesystem::path& chosen, bool chose_folder);

}  // namespace kesta::platform
