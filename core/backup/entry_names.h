// How a backup names its archive entries and dates them: book files under
// "Books/{author}/{title}.{ext}" (numbered when a name is taken, ignoring letter case),
// covers under "Covers/{uuid}.{ext}", and one DOS time for every entry made from the
// manifest's `created` text. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/store/metadata.h"
#include "core/zip/zip_entry.h"

namespace kesta {

// The decimal numbers of a text in order: every character that is no ASCII digit cuts
// it; empty pieces and pieces above 65,535 are skipped.
std::vector<std::uint16_t> split_date_numbers(std::string_view text);

// The entries' DOS time from `created`: exactly six numbers forming a real date and time
// within 1980-2107 (a second of 59 or 60 taken as 58), else 1980-01-01 00:00:00.
zip::DosDateTime backup_entry_time(std::string_view created);

// The lower-cased extension of a stored file's name when it has 1 to 8 ASCII letters or
// digits, else "bin".
std::string backup_file_extension(std::string_view stored_path);

// "Covers/{uuid}.{short extension of the cover path}".
std::string backup_cover_name(std::string_view uuid, std::string_view cover_path);

// The book-file names of one archive: no two of them equal when fully lower-cased.
class BackupFileNames {
 public:
  // "Books/{author}/{title}.{ext}", or "… ({n}).{ext}" with n = 2, 3, … until free.
  std::string take(const Metadata& metadata, std::string_view stored_path);

 private:
  std::unordered_set<std::string> used_;
};

}  // namespace kesta
