// Names derived from library data for files the program writes: exported books, backup
// entries, e-reader and Kindle copies, stored covers. Every such name passes through
// these rules. They keep Windows' rules on every system, since the files reach FAT
// e-readers, memory cards and archives opened on Windows. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/store/metadata.h"

namespace kesta {

// A usable file name, never empty and at most 200 bytes: the characters Windows refuses
// in names become "-", control characters become spaces, the ends are trimmed, leading
// full stops and trailing full stops and spaces go, a reserved device name (CON, PRN,
// AUX, NUL, COM0-9, LPT0-9 before the first full stop) gets a "_" in front, and a
// longer name is cut at a character boundary. Nothing left gives "Untitled".
std::string sanitize_file_name(std::string_view text);

// sanitize_file_name, then without trailing full stops and spaces (which the 200-byte
// cut may leave): for one component of a longer path, or a name that gets a suffix.
std::string sanitize_name_part(std::string_view text);

// "{title} - {first author}" made a file name, or the title alone for a book without
// authors: the base of an exported book's file name.
std::string export_base_name(const Metadata& metadata);

// The lower-cased extension of the last component of a path (after the last "/" or
// "\") when it has 1 to 5 ASCII letters or digits; otherwise "jpg". Chooses the
// extension of stored cover files.
std::string short_extension(std::string_view path);

}  // namespace kesta
