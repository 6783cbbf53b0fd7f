/*
 * Lists the direct entries of a folder by file name, without descending, as a sorted vector or a
 * set. Files and subfolders count alike, and a folder that cannot be opened throws from
 * directory_iterator.
 */
#include "tests/support/folder_names.h"

#include <algorithm>

namespace kesta::test {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::set<std::string> names_under(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace kesta::test
