// Running the tools that judge our output (calibre's ebook-meta, epubcheck, unzip) from
// tests: a shell command line with its exit status and its merged output. One thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace kesta::test {

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs a shell command line and collects its standard output and error.
ToolRun run_tool(const std::string& command);

// A path in single quotes for a shell command line.
std::string quoted(const std::filesystem::path& path);

// "Title               : X" lines of ebook-meta, by their label.
std::map<std::string, std::string> ebook_meta_fields(const std::string& output);

}  // namespace kesta::test
