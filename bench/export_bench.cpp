// Exporting 300 EPUBs of about 1 MB each, whose library metadata differs from their
// files', with export_books' own road (the books read under the Library lock, the folder
// checked, every file rewritten with the library's metadata, flushed and put in place).
// Beside it, in the same run and on the same disk: copying the same stored files with
// `cp` followed by `sync` (the floor: the bytes written and on the disk), and calibre's
// `calibredb export` of the same books from a calibre library (skipped when calibre is
// not installed). Goals: within 2x of cp+sync, at least 5x faster than calibredb export.
// The ratios are printed after the benchmarks.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/library_delivery.h"
#include "bench/bench_epub.h"
#include "bench/bench_timing.h"
#include "core/export/export_books.h"
#include "core/export/export_destination.h"

namespace {
namespace fs = std::filesystem;
using kesta::bench::record;
using kesta::bench::seconds_since;

constexpr int kBooks = 300;

struct Generated {
  kesta::bench::EpubLibrary books;
  fs::path calibre;  // empty when calibre is not installed
};

std::optional<Generated> g_generated;

Generated& generated() {
  if (g_generated) return *g_generated;
  Generated& g = g_generated.emplace();
  g.books = kesta::bench::make_epub_library(kBooks);
  if (std::system("command -v calibredb >/dev/null 2>&1") == 0) {
    g.calibre = g.books.root / "calibre";
    std::string command =
        "QT_QPA_PLATFORM=offscreen calibredb add --duplicates --library-path '" + g.calibre.string() + "'";
    for (const fs::path& file : g.books.files) command += " '" + file.string() + "'";
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) g.calibre.clear();
  }
  std::system("sync");
  return g;
}

void BM_ExportBooks(benchmark::State& state) {
  Generated& g = generated();
  kesta::Library& library = *g.books.library;
  int run = 0;
  for (auto _ : state) {
    const fs::path folder = g.books.root / ("kesta-out-" + std::to_string(run++));
    fs::create_directories(folder);
    std::system("sync");
    const auto start = std::chrono::steady_clock::now();
    auto books = kesta::app::books_for_delivery(library, g.books.ids);
    if (!books.ok() || !kesta::check_export_folder(folder, library.folder).ok()) std::abort();
    kesta::ExportReport report = kesta::export_books_into(*books, folder);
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
  kesta::bench::time_shell_runs(state, "cp+sync", [&](int run) {
    const fs::path folder = g.books.root / ("cp-out-" + std::to_string(run));
    fs::create_directories(folder);
    return kesta::bench::cp_and_sync_command(g.books.stored_files, folder);
  });
}
BENCHMARK(BM_CpAndSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_CalibredbExport(benchmark::State& state) {
  Generated& g = generated();
  if (g.calibre.empty()) {
    state.SkipWithError("calibredb is not installed");
    return;
  }
  kesta::bench::time_shell_runs(state, "calibredb export", [&](int run) {
    const fs::path folder = g.books.root / ("calibre-out-" + std::to_string(run));
    fs::create_directories(folder);
    return "QT_QPA_PLATFORM=offscreen calibredb export --all --library-path '" + g.calibre.string() + "' --to-dir '" +
           folder.string() + "' >/dev/null 2>&1";
  });
}
BENCHMARK(BM_CalibredbExport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return kesta::bench::run_benchmarks(argc, argv, [] {
    kesta::bench::print_ratio("export_books", "cp+sync", "export_books / (cp + sync)", "at most 2");
    kesta::bench::print_ratio("calibredb export", "export_books", "calibredb export / export_books", "at least 5");
    if (g_generated) kesta::bench::remove_generated(g_generated->books.library, g_generated->books.root);
  });
}
