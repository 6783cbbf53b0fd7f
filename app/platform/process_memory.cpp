#include "app/platform/process_memory.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kesta::platform {

namespace {

std::optional<std::string> read_small(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[4096];
  // Status and stat texts are a few kilobytes; more is not one of them.
  while (text.size() < 64 * 1024 && in.read(buffer, sizeof buffer).gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

// The parent in a /proc/<pid>/stat text: the fourth field, after the command's name in
// parentheses (which may itself hold spaces and parentheses: the last ")" ends it).
std::optional<pid_t> parent_of_stat(std::string_view stat) {
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 > stat.size()) return std::nullopt;
  std::string_view rest = stat.substr(close + 2);  // "S 1234 ..."
  std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(space + 1);
  pid_t parent = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (error != std::errc()) return std::nullopt;
  return parent;
}

}  // namespace

std::optional<std::uint64_t> anonymous_bytes_of_status(std::string_view status) {
  constexpr std::string_view kKey = "RssAnon:";
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kilobytes = 0;
    auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
    if (error != std::errc()) return std::nullopt;
    std::string_view unit = std::string_view(stop, line.data() + line.size());
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    if (unit != "kB") return std::nullopt;
    return kilobytes * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> anonymous_bytes_of(pid_t pid) {
  std::optional<std::string> status = read_small("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  return anonymous_bytes_of_status(*status);
}

std::vector<pid_t> web_processes_below(pid_t ancestor) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (bad != std::errc() || end != name.data() + name.size()) continue;
    std::optional<std::string> stat = read_small(entry.path() / "stat");
    if (!stat) continue;
    if (std::optional<pid_t> parent = parent_of_stat(*stat)) parents[pid] = *parent;
    std::size_t open = stat->find('('), close = stat->rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
      names[pid] = stat->substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, name] : names) {
    // The kernel keeps the first 15 bytes of an executable's name.
    if (!std::string_view(name).starts_with("WebKitWebProces")) continue;
    pid_t up = pid;
    for (int depth = 0; depth < 64; ++depth) {
      auto parent = parents.find(up);
      if (parent == parents.end() || parent->second <= 1) break;
      up = parent->second;
      if (up == ancestor) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace kesta::platform
