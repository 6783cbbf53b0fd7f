// Running a tool nobody here wrote (epubcheck, ebook-meta, Python's email package) on
// what the program made, and collecting what it says. Tests only.
#pragma once

#include <filesystem>
#include <string>

namespace kesta::test {

struct ToolRun {
  int status = -1;     // as pclose answers it: 0 for a clean exit
  std::string output;  // standard output and error together
};

// Runs a shell command line and collects its standard output and error.
ToolRun run_tool(const std::string& command);

// The path in single quotes, for a command line (test paths hold no quote).
std::string shell_quoted(const std::filesystem::path& path);

}  // namespace kesta::test
