// Exporting 300 EPUBs of about 1 MB each, whose library metadata differs from their
// files', with export_books' own road (the books read under the Library lock, the folder
// checked, every file rewritten with the library's metadata, flushed and put in place).
// Beside it, in the same run and on the same disk: copying the same stored files with
// `cp` followed by `sync` (the floor: the bytes written and on the disk), and calibre's
// `calibredb export` of the same books from a calibre library (skipped when calibre is
// not installed). Goals: within 2x of cp+sync, at least 5x faster than calibredb export.
// The ratios are printed after the benchmarks.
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
#include "core/export/export_books.h"
#include "core/export/export_destination.h"
#include "core/store/books_reader.h"
#include "core/store/import_file.h"
#include "core/store/library.h"
#include "core/store/metadata.h"

namespace {
namespace fs = std::filesystem;

constexpr int kBooks = 300;

struct Generated {
  fs::path root;
  std::optional<kesta::Library> library;
  std::vector<std::int64_t> ids;
  std::vector<fs::path> stored_files;
  fs::path calibre;  // empty when calibre is not installed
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
  std::string pattern = (fs::temp_directory_path() / "kesta-export-bench-XXXXXX").string();
  g.root = mkdtemp(pattern.data());
  fs::create_directories(g.root / "files");
  fs::create_directories(g.root / "kesta" / "books");
  fs::create_directories(g.root / "kesta" / "covers");
  auto library = kesta::open_library(g.root / "kesta");
  if (!library.ok()) std::abort();
  g.library = std::move(library).value();
  std::mt19937 random(42);
  std::vector<fs::path> files;
  for (int n = 1; n <= kBooks; ++n) {
    fs::path file = g.root / "files" / ("book-" + std::to_string(n) + ".epub");
    kesta::bench::write_book_epub(file, n, random);
    files.push_back(file);
    auto added = kesta::add_book_file(*g.library, file);
    if (!added.ok()) std::abort();
    // The library's metadata, edited since the import.
    kesta::Metadata m = added->book.metadata;
    m.title = "Library Title " + std::to_string(n);
    m.authors = {"Library Author", "Second Author"};
    m.series = "Series " + std::to_string(n % 20);
    m.series_index = n % 7 + 1;
    m.tags = {"fiction", "exported"};
    m.publisher = "Publisher";
    m.language = "pl";
    auto json = kesta::metadata_json(m);
    if (!json.ok() ||
        !g.library->conn.execute("UPDATE books SET metadata = ?1 WHERE id = ?2", *json, added->book.id).ok())
      std::abort();
    g.ids.push_back(added->book.id);
    g.stored_files.push_back(added->book.files.front().path);
  }
  if (std::system("command -v calibredb >/dev/null 2>&1") == 0) {
    g.calibre = g.root / "calibre";
    std::string command =
        "QT_QPA_PLATFORM=offscreen calibredb add --duplicates --library-path '" + g.calibre.string() + "'";
    for (const fs::path& file : files) command += " '" + file.string() + "'";
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) g.calibre.clear();
  }
  std::system("sync");
  return g;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExportBooks(benchmark::State& state) {
  Generated& g = generated();
  int run = 0;
  for (auto _ : state) {
    const fs::path folder = g.root / ("kesta-out-" + std::to_string(run++));
    fs::create_directories(folder);
    std::system("sync");
    const auto start = std::chrono::steady_clock::now();
    std::vector<kesta::BookRecord> books;
    for (std::int64_t id : g.ids) books.push_back(**kesta::book_by_id(*g.library, id));
    if (!kesta::check_export_folder(folder, g.library->folder).ok()) std::abort();
    kesta::ExportReport report = kesta::export_books_into(books, folder);
    const double seconds = seconds_since(start);
    if (report.files != static_cast<std::uint64_t>(kBooks) || !report.notes.empty() || !report.problems.empty()) {
      state.SkipWithError("the export did not write every book with its edits");
      return;
    }
    state.SetIterationTime(seconds);
    record("export_books", seconds);
  }
  state.counters["books_per_second"] =
      benchmark::Counter(static_cast<double>(kBooks) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportBooks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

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

void BM_CalibredbExport(benchmark::State& state) {
  Generated& g = generated();
  if (g.calibre.empty()) {
    state.SkipWithError("calibredb is not installed");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    const fs::path folder = g.root / ("calibre-out-" + std::to_string(run++));
    fs::create_directories(folder);
    std::string command = "QT_QPA_PLATFORM=offscreen calibredb export --all --library-path '" + g.calibre.string() +
                          "' --to-dir '" + folder.string() + "' >/dev/null 2>&1";
    std::system("sync");
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("calibredb export failed");
      return;
    }
    const double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    record("calibredb export", seconds);
  }
}
BENCHMARK(BM_CalibredbExport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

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
  if (double kesta = best("export_books"); kesta > 0) {
    if (double floor = best("cp+sync"); floor > 0)
      std::printf("export_books / (cp + sync): %.2f (goal: at most 2)\n", kesta / floor);
    if (double calibre = best("calibredb export"); calibre > 0)
      std::printf("calibredb export / export_books: %.1f (goal: at least 5)\n", calibre / kesta);
  }
  if (g_generated) {
    std::error_code ignored;
    g_generated->library.reset();
    fs::remove_all(g_generated->root, ignored);
  }
  return 0;
}
