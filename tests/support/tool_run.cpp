/*
 * Runs shell commands, keeping what they print, and turns ebook-meta's listing into a map.
 */
#include "tests/support/tool_run.h"

#include <cstdio>

namespace kesta::test {

ToolRun run_tool(const std::string& command) {
  ToolRun result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // This is the wait status, not the bare exit code: an exit with 1 shows as 256 on Linux. Zero
  // still means success, and -1 that the command was not started.
  result.status = ::pclose(pipe);
  return result;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::map<std::string, std::string> ebook_meta_fields(const std::string& output) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? output.size() : end + 1;
    // Splits at the first " : ", so a value may contain another; a repeated label keeps its last
    // value.
    size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string label = line.substr(0, colon);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    fields[label] = line.substr(colon + 3);
  }
  return fields;
}

}  // namespace kesta::test
