// Copying 300 EPUBs of about 1 MB each to an e-reader's folder with copy_to_reader's own
// road (the books read from the library, each rewritten with the library's metadata in
// a working folder, written to the reader as a partial file, flushed, renamed), beside
// `cp` of the same stored files followed by `sync` (the floor: the bytes written and on
// the disk) in the same run and on the same disk; and the same books copied a second
// time, when every one is already there and only compared. Goals: the first copy within
// 2x of cp+sync; the second within 0.5x of the first. The ratios are printed after the
// benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/library_delivery.h"
#include "bench/bench_epub.h"
#include "bench/bench_timing.h"
#include "core/ereader/reader_copy.h"

namespace {
namespace fs = std::filesystem;
using kesta::bench::record;
using kesta::bench::seconds_since;

constexpr int kBooks = 300;

std::optional<kesta::bench::EpubLibrary> g_generated;

kesta::bench::EpubLibrary& generated() {
  if (!g_generated) {
    g_generated.emplace(kesta::bench::make_epub_library(kBooks));
    std::system("sync");
  }
  return *g_generated;
}

// One copy_to_reader of every book into `reader`: its seconds, or none when the report
// is not `copied` books copied and `already` already there, without warnings.
std::optional<double> copy_all(kesta::bench::EpubLibrary& g, const fs::path& reader, std::uint64_t copied,
                               std::uint64_t already) {
  std::system("sync");
  const auto start = std::chrono::steady_clock::now();
  auto books = kesta::app::books_for_delivery(*g.library, g.ids);
  if (!books.ok()) return std::nullopt;
  auto report = kesta::copy_books_to_reader(*books, reader);
  const double seconds = seconds_since(start);
  if (!report.ok() || report->copied != copied || report->already != already || !report->warnings.empty())
    return std::nullopt;
  return seconds;
}

// One empty reader folder per run of the first copy; the second copy goes to the last one.
fs::path g_last_reader;

void BM_CopyToEmptyReader(benchmark::State& state) {
  kesta::bench::EpubLibrary& g = generated();
  int run = 0;
  for (auto _ : state) {
    const fs::path reader = g.root / ("reader-" + std::to_string(run++));
    fs::create_directories(reader);
    std::optional<double> seconds = copy_all(g, reader, kBooks, 0);
    if (!seconds) {
      state.SkipWithError("the copy did not write every book");
      return;
    }
    state.SetIterationTime(*seconds);
    record("copy_to_reader", *seconds);
    g_last_reader = reader;
  }
  state.counters["books_per_second"] =
      benchmark::Counter(static_cast<double>(kBooks) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyToEmptyReader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_CopyAgainAllThere(benchmark::State& state) {
  kesta::bench::EpubLibrary& g = generated();
  if (g_last_reader.empty()) {
    state.SkipWithError("the first copy did not run");
    return;
  }
  for (auto _ : state) {
    std::optional<double> seconds = copy_all(g, g_last_reader, 0, kBooks);
    if (!seconds) {
      state.SkipWithError("the second copy did not find every book already there");
      return;
    }
    state.SetIterationTime(*seconds);
    record("copy again", *seconds);
  }
}
BENCHMARK(BM_CopyAgainAllThere)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_CpAndSync(benchmark::State& state) {
  kesta::bench::EpubLibrary& g = generated();
  kesta::bench::time_shell_runs(state, "cp+sync", [&](int run) {
    const fs::path folder = g.root / ("cp-out-" + std::to_string(run));
    fs::create_directories(folder);
    return kesta::bench::cp_and_sync_command(g.stored_files, folder);
  });
}
BENCHMARK(BM_CpAndSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return kesta::bench::run_benchmarks(argc, argv, [] {
    kesta::bench::print_ratio("copy_to_reader", "cp+sync", "copy_to_reader / (cp + sync)", "at most 2");
    kesta::bench::print_ratio("copy again", "copy_to_reader", "second copy / first copy", "at most 0.5");
    if (g_generated) kesta::bench::remove_generated(g_generated->library, g_generated->root);
  });
}
