// Importing one 2 GB book file (a scanned PDF or a comic reaches that) with
// add_book_file into an empty library: it is hashed and copied as a stream, so the
// process's peak resident memory should stay under 64 MB, and the import should take at
// most 1.5 times what `cp` + `sync` of the same file takes in the same run (the same
// bytes read, written and put on the disk; the import hashes them as well).
//
//   build/release/bench/large_file_import_bench [--gigabytes=N]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "core/store/import_file.h"
#include "core/store/library.h"

namespace {

using namespace kesta;
namespace fs = std::filesystem;

std::uint64_t gigabytes = 2;

fs::path make_temp_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

std::uint64_t status_kilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::stoull(line.substr(length + 1));
  return 0;
}

// The peak resident memory of the process since the last reset, in MB.
double peak_megabytes() { return static_cast<double>(status_kilobytes("VmHWM")) / 1024.0; }
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Run {
  fs::path folder = make_temp_folder("kesta-large-import");
  fs::path source = folder / "large scan.pdf";
  double import_peak = 0;
  double start_peak = 0;

  // Incompressible bytes behind a PDF header, written in pieces of 1 MB.
  Run() {
    std::ofstream out(source, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> piece(1 << 17);
    for (std::uint64_t written = 0; written < (gigabytes << 30); written += piece.size() * 8) {
      for (std::uint64_t& word : piece) word = random();
      if (written == 0) std::memcpy(piece.data(), "%PDF-1.4", 8);
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size() * 8));
    }
  }
  ~Run() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

Run& run() {
  static Run shared;
  return shared;
}

void BM_ImportLargeFile(benchmark::State& state) {
  Run& r = run();
  int n = 0;
  for (auto _ : state) {
    const fs::path library_folder = r.folder / ("library-" + std::to_string(n++));
    auto library = open_library(library_folder);
    if (!library.ok()) {
      state.SkipWithError(library.error().display().c_str());
      return;
    }
    std::system("sync");
    reset_peak();
    r.start_peak = peak_megabytes();
    const auto start = std::chrono::steady_clock::now();
    auto imported = add_book_file(*library, r.source);
    const double seconds = bench::seconds_since(start);
    r.import_peak = std::max(r.import_peak, peak_megabytes());
    if (!imported.ok()) {
      state.SkipWithError(imported.error().display().c_str());
      return;
    }
    state.SetIterationTime(seconds);
    bench::record("import", seconds);
    std::error_code ignored;
    fs::remove_all(library_folder, ignored);
  }
}

void BM_Floor_CpAndSync(benchmark::State& state) {
  Run& r = run();
  const fs::path copies = r.folder / "copies";
  fs::create_directories(copies);
  bench::time_shell_runs(
      state, "cp + sync", [&](int) { return bench::cp_and_sync_command({r.source}, copies); },
      [&](int) { fs::remove(copies / r.source.filename()); });
}

BENCHMARK(BM_ImportLargeFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_Floor_CpAndSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // --gigabytes=N (before Google Benchmark's own flags) sets the file's size.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gigabytes=", 12) == 0)
      gigabytes = std::strtoull(argv[i] + 12, nullptr, 10);
    else
      rest.push_back(argv[i]);
  }
  int count = static_cast<int>(rest.size());
  return kesta::bench::run_benchmarks(count, rest.data(), [] {
    std::printf("file: %llu GB\n", static_cast<unsigned long long>(gigabytes));
    std::printf("peak resident memory during the import: %.1f MB (before it: %.1f MB; goal: under 64 MB)\n",
                run().import_peak, run().start_peak);
    kesta::bench::print_ratio("import", "cp + sync", "import / (cp + sync)", "at most 1.5");
  });
}
