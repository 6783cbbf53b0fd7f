// What the benchmarks that time Kesta beside a peer or a floor share (export, backup,
// copies to a reader): each run timed after a `sync`, so that one run's writes do not
// land in the next one's time; the best time of every named run kept; and the ratios
// printed after the benchmarks, against the goals. Google Benchmark runs one benchmark
// at a time on one thread, which is the only thread these helpers are used from.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/core_error.h"

namespace kesta::bench {

// The value of a step of the set-up that cannot fail in a sound run; aborts with the
// error's sentence when it does.
template <class T>
T must(CoreResult<T> result) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// The shortest time each named run took, in seconds.
inline std::map<std::string, double>& best_times() {
  static std::map<std::string, double> best;
  return best;
}

// 0 when the run never finished.
inline double best_seconds(const std::string& name) {
  auto found = best_times().find(name);
  return found == best_times().end() ? 0.0 : found->second;
}

// One iteration of `state`, timed: everything written before is put on the disk first,
// then `work` runs, and its time becomes the iteration's and counts towards the best of
// `name`. `work` answers an empty text when it did all it should, else what went wrong,
// which ends the benchmark unrecorded. Answers whether the run counted.
template <class Work>
bool timed_after_sync(benchmark::State& state, const std::string& name, Work&& work) {
  std::system("sync");
  const auto start = std::chrono::steady_clock::now();
  const std::string failure = work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return false;
  }
  state.SetIterationTime(seconds);
  auto [at, added] = best_times().try_emplace(name, seconds);
  if (!added) at->second = std::min(at->second, seconds);
  return true;
}

// The same for a shell command (a peer, or the floor such as `cp` and `sync`).
inline bool timed_shell_command(benchmark::State& state, const std::string& name, const std::string& command) {
  return timed_after_sync(state, name,
                          [&] { return std::system(command.c_str()) == 0 ? std::string() : name + " failed"; });
}

// `cp` of the files into the folder followed by `sync`: the bytes written and on the
// disk, the floor of any copy of the same files.
inline std::string cp_and_sync_command(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& folder) {
  std::string command = "cp";
  for (const std::filesystem::path& file : files) command += " '" + file.string() + "'";
  command += " '" + folder.string() + "/' && sync";
  return command;
}

// "name / other: 1.23 (goal: at most 2)", when both ran.
inline void print_ratio(const std::string& label, const std::string& name, const std::string& other,
                        const std::string& goal) {
  const double a = best_seconds(name);
  const double b = best_seconds(other);
  if (a > 0 && b > 0) std::printf("%s: %.2f (goal: %s)\n", label.c_str(), a / b, goal.c_str());
}

// The benchmark program's main: the benchmarks named on the command line (all by
// default), then `report` for the ratios.
template <class Report>
int run_benchmarks(int argc, char** argv, Report&& report) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();
  return 0;
}

}  // namespace kesta::bench
