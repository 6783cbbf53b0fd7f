// What the benchmarks that measure a Kesta road against a shell floor share: the
// shortest time of each named run, the ratios printed from them after the benchmarks,
// and timing a shell command (such as `cp` + `sync`) after the disk has settled.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kesta::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time this process has used so far, in seconds (every thread's).
inline double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The best (shortest) seconds of each named run of this program.
inline std::map<std::string, double>& best_seconds() {
  static std::map<std::string, double> best;
  return best;
}

inline void record(const std::string& name, double seconds) {
  auto [at, added] = best_seconds().try_emplace(name, seconds);
  if (!added) at->second = std::min(at->second, seconds);
}

// 0 when the run was not measured.
inline double best(const std::string& name) {
  auto found = best_seconds().find(name);
  return found == best_seconds().end() ? 0.0 : found->second;
}

// Prints "{label}: {numerator / denominator} (goal: {goal})" when both runs were measured.
inline void print_ratio(const std::string& numerator, const std::string& denominator, const char* label,
                        const char* goal) {
  if (double top = best(numerator), bottom = best(denominator); top > 0 && bottom > 0)
    std::printf("%s: %.2f (goal: %s)\n", label, top / bottom, goal);
}

// Runs `command` through the shell after a `sync`; its seconds, or none when it failed.
inline std::optional<double> time_command(const std::string& command) {
  std::system("sync");
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return seconds_since(start);
}

// `cp` of the files into the folder followed by `sync`: the floor of any copy of them
// (the same bytes written and on the disk).
inline std::string cp_and_sync_command(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& folder) {
  std::string command = "cp";
  for (const std::filesystem::path& file : files) command += " '" + file.string() + "'";
  return command + " '" + folder.string() + "/' && sync";
}

// A benchmark's loop over a shell command: each run's command (given the run's number
// from 0) is timed as `name`; `after` (optional) clears up after each run, untimed.
inline void time_shell_runs(benchmark::State& state, const std::string& name,
                            const std::function<std::string(int run)>& command,
                            const std::function<void(int run)>& after = {}) {
  int run = 0;
  for (auto _ : state) {
    std::optional<double> seconds = time_command(command(run));
    if (!seconds) {
      state.SkipWithError((name + " failed").c_str());
      return;
    }
    state.SetIterationTime(*seconds);
    record(name, *seconds);
    if (after) after(run);
    ++run;
  }
}

// A benchmark program's main: runs the registered benchmarks, then `report` (which
// prints the ratios and clears up).
inline int run_benchmarks(int argc, char** argv, const std::function<void()>& report) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();
  return 0;
}

}  // namespace kesta::bench
