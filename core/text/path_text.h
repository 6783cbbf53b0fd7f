// The text of a path as messages and JSON show it: its bytes as UTF-8, any byte that
// is not UTF-8 replaced by U+FFFD. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace kesta {

std::string path_text(const std::filesystem::path& path);

}  // namespace kesta
