// Copying 300 EPUBs of about 1 MB each to an e-reader's folder with copy_books_to_reader
// (each book rewritten with the library's metadata in a working folder, written to the
// reader as a partial file, flushed, renamed), beside `cp` of the same stored files
// followed by `sync` (the floor: the bytes written and on the disk) in the same run and
// on the same disk; and the same books copied a second time, when every one is already
// there and only compared. Goals: the first copy within 2x of cp+sync; the second within
// 0.5x of the first. The ratios are printed after the benchmarks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_epub.h"
#include "core/ereader/reader_copy.h"
#include "core/store/books_reader.h"
#include "core/store/import_file.h"
#include "core/store/library.h"

namespace {
namespace fs = std::filesystem;

constexpr int kBooks = 300;

struct Generated {
  fs::path root;
  std::optional<kesta::Library> library;
  std::vector<kesta::BookRecord> books;
  std::vector<fs::path> stored_files;
};

std::optional<Generated> g_generated;
std::map<std::string, double> g_best_seconds;

void record(const std::string& name, double seconds) {
  auto [at, added] = g_best_seconds.try_emplace(name, seconds);
  if (!added) at->second = std::min(at->second, seconds);
}

Generated& generated() {
  if (g_generated) return *g_generated;
  Generated& g = g_generated.emplace();
  std::string pattern = (fs::temp_directory_path() / "kesta-reader-bench-XXXXXX").string();
  g.root = mkdtemp(pattern.data());
  fs::create_directories(g.root / "files");
  fs::create_directories(g.root / "kesta" / "books");
  fs::create_directories(g.root / "kesta" / "covers");
  auto library = kesta::open_library(g.root / "kesta");
  if (!library.ok()) std::abort();
  g.library = std::move(library).value();
  std::mt19937 random(42);
  for (int n = 1; n <= kBooks; ++n) {
    fs::path file = g.root / "files" / ("book-" + std::to_string(n) + ".epub");
    kesta::bench::write_book_epub(file, n, random);
    auto added = kesta::add_book_file(*g.library, file);
    if (!added.ok()) std::abort();
    kesta::BookRecord book = added->book;
    // The library's own metadata, which every copy carries.
    book.metadata.title = "Library Title " + std::to_string(n);
    book.metadata.authors = {"Library Author"};
    book.metadata.tags = {"on the reader"};
    g.books.push_back(book);
    g.stored_files.push_back(book.files.front().path);
  }
  std::system("sync");
  return g;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One empty reader folder per run of the first copy; the second copy goes to the last one.
fs::path g_last_reader;

void BM_CopyToEmptyReader(benchmark::State& state) {
  Generated& g = generated();
  int run = 0;
  for (auto _ : state) {
    const fs::path reader = g.root / ("reader-" + std::to_string(run++));
    fs::create_directories(reader);
    std::system("sync");
    const auto start = std::chrono::steady_clock::now();
    auto report = kesta::copy_books_to_reader(g.books, reader);
    const double seconds = seconds_since(start);
    if (!report.ok() || report->copied != static_cast<std::uint64_t>(kBooks) || !report->warnings.empty()) {
      state.SkipWithError("the copy did not write every book with its edits");
      return;
    }
    state.SetIterationTime(seconds);
    record("copy_books_to_reader", seconds);
    g_last_reader = reader;
  }
  state.counters["books_per_second"] =
      benchmark::Counter(static_cast<double>(kBooks) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyToEmptyReader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_CopyAgainAllThere(benchmark::State& state) {
  Generated& g = generated();
  if (g_last_reader.empty()) {
    state.SkipWithError("the first copy did not run");
    return;
  }
  for (auto _ : state) {
    std::system("sync");
    const auto start = std::chrono::steady_clock::now();
    auto report = kesta::copy_books_to_reader(g.books, g_last_reader);
    const double seconds = seconds_since(start);
    if (!report.ok() || report->already != static_cast<std::uint64_t>(kBooks)) {
      state.SkipWithError("the second copy did not find every book already there");
      return;
    }
    state.SetIterationTime(seconds);
    record("copy again", seconds);
  }
}
BENCHMARK(BM_CopyAgainAllThere)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_CpAndSync(benchmark::State& state) {
  Generated& g = generated();
  int run = 0;
  for (auto _ : state) {
    const fs::path folder = g.root / ("cp-out-" + std::to_string(run++));
    fs::create_directories(folder);
    std::string command = "cp";
    for (const fs::path& file : g.stored_files) command += " '" + file.string() + "'";
    command += " '" + folder.string() + "/' && sync";
    std::system("sync");
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
    const double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    record("cp+sync", seconds);
  }
}
BENCHMARK(BM_CpAndSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto best = [](const char* name) {
    auto found = g_best_seconds.find(name);
    return found == g_best_seconds.end() ? 0.0 : found->second;
  };
  if (double first = best("copy_books_to_reader"); first > 0) {
    if (double floor = best("cp+sync"); floor > 0)
      std::printf("copy_books_to_reader / (cp + sync): %.2f (goal: at most 2)\n", first / floor);
    if (double again = best("copy again"); again > 0)
      std::printf("second copy / first copy: %.2f (goal: at most 0.5)\n", again / first);
  }
  if (g_generated) {
    std::error_code ignored;
    g_generated->library.reset();
    fs::remove_all(g_generated->root, ignored);
  }
  return 0;
}
