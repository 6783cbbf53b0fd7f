// What the user is told when a file cannot be written where they chose to put it (a
// backup, exported copies) for a reason of that place: its disk is full, they may not
// write there, it can only be read. The sentence names the place and what to do; the
// system's own text, in whatever language the desktop speaks, goes to standard error
// only. Failures are told apart by the system's error number, never by their text.
// Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

// The sentence for an error of the place `folder` (Invalid), or nullopt when `error` is
// not one (it is then left as it is).
std::optional<CoreError> place_sentence(const CoreError& error, const std::filesystem::path& folder);

// `error` made into place_sentence's sentence when it has one, its own text written to
// standard error with `work` ("backup", "export") naming what failed; else `error`.
CoreError told_for_place(CoreError error, const std::filesystem::path& folder, std::string_view work);

// For work that writes into the library's own folder (an import, a restore): a full or
// read-only disk there is told as place_sentence tells it, naming the library's folder,
// with `error`'s own text on standard error; any other error (a source file the user may
// not read, which says nothing of the library's place) is left as it is.
CoreError told_for_library(CoreError error, const std::filesystem::path& library_folder, std::string_view work);

// Invalid "Kesta cannot find the folder {folder}. Choose another folder.": a folder the
// user chose to write in that is not there (gone, a drive taken out) or not a folder.
CoreError missing_folder(const std::filesystem::path& folder);

// Invalid "{path} is a link to something that does not exist. …" and "{path} is a link
// that leads round in a circle. …": a destination the user named that is a link leading
// nowhere.
CoreError dangling_link(const std::filesystem::path& path);
CoreError circular_link(const std::filesystem::path& path);

}  // namespace kesta
