// The names in a folder, for tests that check what a run left in it. One thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kesta::test {

// The names of the entries of a folder, sorted by their bytes.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// The same names as a set; a folder that is not there fails the test (it throws), so a
// run that removed the folder is not taken for one that left nothing in it.
std::set<std::string> names_under(const std::filesystem::path& folder);

}  // namespace kesta::test
