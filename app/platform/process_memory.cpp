/*
 * Finds web processes below a given ancestor, measures their private memory and kills chosen ones.
 * The steps run as measure_web_processes, then due_to_end, which only picks from the measurements,
 * then end_web_processes. Since processes can exit or pids be reused between these steps, the last
 * one looks at /proc afresh rather than relying on what was measured.
 */
#include "app/platform/process_memory.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/base/process_stat.h"

namespace kesta::platform {

namespace {

// The last chunk is usually short and sets the stream's fail state, but gcount still reports its
// bytes; the next read then yields zero and ends the loop.
std::optional<std::string> read_small(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[4096];
  // A status text is a few kilobytes; more is not one.
  while (text.size() < 64 * 1024 && in.read(buffer, sizeof buffer).gcount() > 0)
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

// A line of "RssAnon:", a tab and "2048 kB" gives 2048 * 1024 = 2097152. A missing number, one too
// large for 64 bits or another unit gives nullopt, not zero.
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
  // If /proc cannot be opened, the iterator equals the end and the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number, which skips entries such as "self".
    if (bad != std::errc() || end != name.data() + name.size()) continue;
    char buffer[512];
    std::optional<ProcessStat> stat = read_process_stat(pid, buffer);
    if (!stat) continue;
    parents[pid] = stat->parent;
    names[pid] = std::string(stat->name);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, name] : names) {
    // The kernel keeps the first 15 bytes of an executable's name.
    if (!std::string_view(name).starts_with("WebKitWebProces")) continue;
    pid_t up = pid;
    // The parents were read one after another while processes came and went, so the links may not
    // form a clean tree; the bound ends the walk even if they loop. The comparison comes after
    // stepping up, so a process is matched through its parents, not by being the ancestor itself.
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

std::vector<MeasuredProcess> measure_web_processes(pid_t ancestor, const std::vector<pid_t>& earlier) {
  std::vector<MeasuredProcess> measured;
  for (pid_t pid : web_processes_below(ancestor)) {
    if (std::find(earlier.begin(), earlier.end(), pid) != earlier.end()) continue;
    std::optional<double> age = process_age(pid);
    if (!age) continue;  // gone meanwhile
    // Memory that cannot be read counts as 0, which can never exceed the limit in due_to_end.
    measured.push_back(MeasuredProcess{pid, anonymous_bytes_of(pid).value_or(0), *age});
  }
  return measured;
}

std::vector<pid_t> due_to_end(const std::vector<MeasuredProcess>& measured, std::uint64_t limit,
                              double launch_window_seconds) {
  std::vector<pid_t> due;
  for (const MeasuredProcess& process : measured) {
    // Memory exactly at the limit is not due, while an age exactly at the window is: with a window
    // of 10 seconds, 10.0 qualifies and 9.9 does not.
    if (process.anonymous_bytes > limit && process.age_seconds >= launch_window_seconds) due.push_back(process.pid);
  }
  return due;
}

std::vector<pid_t> end_web_processes(pid_t ancestor, const std::vector<pid_t>& pids, double launch_window_seconds) {
  std::vector<pid_t> ended;
  if (pids.empty()) return ended;
  // This second scan drops pids that have since left the ancestor's tree or now carry another
  // name.
  const std::vector<pid_t> living = web_processes_below(ancestor);
  for (pid_t pid : pids) {
    if (std::find(living.begin(), living.end(), pid) == living.end()) continue;
    // One ending already (ended by an earlier call, not yet reaped) is not ended again.
    char buffer[512];
    std::optional<ProcessStat> stat = read_process_stat(pid, buffer);
    if (!stat || stat->ending()) continue;
    // The age is worked out again from the fresh stat, so a new web process that took over a
    // measured pid is still protected by its launch window.
    std::optional<double> age = seconds_since_start(*stat);
    if (!age || *age < launch_window_seconds) continue;
    if (kill(pid, SIGKILL) == 0) ended.push_back(pid);
  }
  return ended;
}

}  // namespace kesta::platform
