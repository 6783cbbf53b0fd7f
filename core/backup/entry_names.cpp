/*
 * Builds the archive's entry names from metadata and stored paths, and its entry time from a date
 * text. Author and title pass through sanitize_name_part before they become path parts.
 * BackupFileNames remembers the names it gave out, so one instance has to serve a whole archive.
 */
#include "core/backup/entry_names.h"

#include "core/export/file_names.h"
#include "core/store/removal.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace kesta {

std::vector<std::uint16_t> split_date_numbers(std::string_view text) {
  std::vector<std::uint16_t> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint32_t value = 0;
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (fits) value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      // Adding stops once the value passes 65,535, so it never exceeds 655,359 and cannot
      // overflow. The remaining digits are still consumed: "70000" is skipped whole, not split.
      if (value > 65535) fits = false;
    }
    if (fits) numbers.push_back(static_cast<std::uint16_t>(value));
  }
  return numbers;
}

zip::DosDateTime backup_entry_time(std::string_view created) {
  std::vector<std::uint16_t> n = split_date_numbers(created);
  // Seconds above 60 are refused here, as the next line would otherwise turn 61 into 58.
  if (n.size() != 6 || n[5] > 60) return {};
  int second = n[5] >= 59 ? 58 : n[5];
  return zip::dos_date_time(n[0], n[1], n[2], n[3], n[4], second).value_or(zip::DosDateTime{});
}

std::string backup_file_extension(std::string_view stored_path) { return ascii_lower(extension_or_bin(stored_path)); }

std::string backup_cover_name(std::string_view uuid, std::string_view cover_path) {
  return "Covers/" + std::string(uuid) + "." + short_extension(cover_path);
}

std::string BackupFileNames::take(const Metadata& metadata, std::string_view stored_path) {
  const std::string folder =
      "Books/" + (metadata.authors.empty() ? std::string("Unknown author") : sanitize_name_part(metadata.authors[0]));
  const std::string base = folder + "/" + sanitize_name_part(metadata.title);
  const std::string extension = backup_file_extension(stored_path);
  std::string name = base + "." + extension;
  // The lower-cased form is what is remembered, while the name returned keeps its case. After
  // "Dune.epub", a "DUNE.epub" in the same folder becomes "DUNE (2).epub".
  for (int number = 2; !used_.insert(to_lower(name)).second; ++number) {
    name = base + " (" + std::to_string(number) + ")." + extension;
  }
  return name;
}

}  // namespace kesta
