// The names in a folder, for tests that check what a run left in it. One thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kesta::test {

// The names of the entries of a folder, sorted by their bytes.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace kesta::test
