// A destination the program writes a whole file to (a backup, an exported book, a book
// on an e-reader, a library file put in place). The name may already stand for
// something that is not a file at all: a FIFO (opening it waits for a reader forever), a
// socket, a device node (/dev/zero, when the program runs as root), a folder, or a link
// that leads elsewhere. Only a missing name or a regular file is ever replaced; anything
// else is left as it is and refused with not_regular_file. What stands there is looked at
// through a descriptor opened without following a link, one that never opens a device or
// waits on a FIFO, and the finished file takes the name only while what it replaces is
// still a regular file. Every such destination is judged and replaced here. Any thread.
//
// A destination the user named in a save dialog (a backup, one exported file) may be a
// symbolic link to a regular file: the user means the file, so resolve_destination gives
// the place the link leads to, and the file there is replaced as any regular file is
// while the link stays a link. The e-reader's names and the library's own files never
// follow a link.
#pragma once

#include <filesystem>
#include <optional>

#include "core/base/core_error.h"
#include "core/files/regular_file.h"

namespace kesta {

// Ok when nothing stands at `name` in the folder open at `folder` (AT_FDCWD: `name` is a
// path), or a regular file does; else not_regular_file(shown). Io when it cannot be told.
CoreResult<void> check_destination_at(int folder, const std::filesystem::path& name,
                                      const std::filesystem::path& shown);
CoreResult<void> check_destination(const std::filesystem::path& path);

// Where a file the user named at `path` is written: `path` itself when nothing or a
// regular file stands there; when a symbolic link does (through any number of links),
// the canonical path of the regular file it leads to. A link whose target is missing is
// dangling_link(path), one of a circle of links circular_link(path) (place_errors.h); a
// link to anything but a regular file, and anything else standing at `path`, is
// not_regular_file(path); each is left as it is. Io
// when it cannot be told. The place answered is judged again as the file takes it
// (replace_destination), so a link changed meanwhile never leads a write elsewhere.
CoreResult<std::filesystem::path> resolve_destination(const std::filesystem::path& path);

// The regular file standing at `name`, opened for reading (nullopt when nothing is there);
// anything else there is not_regular_file(shown) and stays unopened.
CoreResult<std::optional<RegularFile>> open_existing_destination_at(int folder, const std::filesystem::path& name,
                                                                    const std::filesystem::path& shown);

// Renames the finished file `from` to `to` (each relative to its folder's descriptor, or
// AT_FDCWD) when `to` is missing or a regular file; else not_regular_file(shown), both
// names left as they were. Where the file system can swap two names at once, the names
// are swapped and what came out from `to` is judged after: a regular file is removed, and
// anything else is swapped back, so that nothing but a regular file is ever replaced,
// whatever appears at `to` meanwhile. Elsewhere (FAT) `to` is looked at just before the
// rename. Other failures are Io with the system's message.
CoreResult<void> replace_destination_at(int from_folder, const std::filesystem::path& from, int to_folder,
                                        const std::filesystem::path& to, const std::filesystem::path& shown);
CoreResult<void> replace_destination(const std::filesystem::path& from, const std::filesystem::path& to);

// replace_destination_at telling its failure by number, for a caller that tells the
// system's errors apart (a drive pulled out): 0, the system's error number, or
// kNotRegularDestination.
inline constexpr int kNotRegularDestination = -1;
int replace_destination_number_at(int from_folder, const std::filesystem::path& from, int to_folder,
                                  const std::filesystem::path& to);

}  // namespace kesta
