// Where the library lives: KESTA_LIBRARY, else the per-user data folder, moving a
// library left in the legacy folder of the old organisation name there first. Runs
// once, on the main thread, during setup; touches only the file system.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/base/result.h"

namespace kesta::app {

inline constexpr const char* kLegacyOrganisation = "Fennick Works";

// Chooses the library folder (creating it where the rules say so, ignoring a failure to
// create it). A failed legacy move writes "the library stays in {}: {}" to standard
// error and answers the legacy folder for this run.
std::filesystem::path choose_library_folder();

// Copies the legacy library into `new_folder` through the sibling "<new_folder>.copying";
// the legacy folder is never changed. Fails when the new folder exists and is not empty.
Result<void, std::error_code> move_legacy_library(const std::filesystem::path& legacy,
                                                  const std::filesystem::path& new_folder);

// Copies a folder tree; links (also to folders) are copied as files. The first error ends it.
Result<void, std::error_code> copy_folder(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace kesta::app
