// Exporting 300 EPUBs of about 1 MB each, whose library metadata differs from their
// files', with export_books' own road (the books read under the Library lock, the folder
// checked, every file rewritten with the library's metadata, flushed and put in place).
// Beside it, in the same run and on the same disk: copying the same stored files with
// `cp` followed by `sync` (the floor: the bytes written and on the disk), and calibre's
// `calibredb export` of the same books from a calibre library (skipped when calibre is
// not installed). Goals: within 2x of cp+sync, at least 5x faster than calibredb export.
// The ratios are printed after the benchmarks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_epub.h"
#include "bench/bench_library.h"
#include "bench/bench_timing.h"
#include "core/export/export_books.h"
#include "core/export/export_destination.h"
#include "core/store/books_reader.h"
#include "core/store/library.h"
#include "core/store/metadata.h"

namespace {
namespace fs = std::filesystem;
using kesta::bench::must;
using kesta::bench::timed_after_sync;
using kesta::bench::timed_shell_command;

constexpr int kBooks = 300;

struct Generated {
  fs::path root;
  std::optional<kesta::Library> library;
  std::vector<std::int64_t> ids;
  std::vector<fs::path> stored_files;
  fs::path calibre;  // empty when calibre is not installed
};

std::optional<Generated> g_generated;

Generated& generated() {
  if (g_generated) return *g_generated;
  Generated& g = g_generated.emplace();
  g.root = kesta::bench::make_temp_folder();
  fs::create_directories(g.root / "kesta" / "books");
  fs::create_directories(g.root / "kesta" / "covers");
  g.library.emplace(must(kesta::open_library(g.root / "kesta")));
  for (const kesta::BookRecord& book : kesta::bench::import_generated_books(*g.library, g.root / "files", kBooks)) {
    const int n = static_cast<int>(g.ids.size()) + 1;
    // The library's metadata, edited since the import.
    kesta::Metadata m = book.metadata;
    m.title = "Library Title " + std::to_string(n);
    m.authors = {"Library Author", "Second Author"};
    m.series = "Series " + std::to_string(n % 20);
    m.series_index = n % 7 + 1;
    m.tags = {"fiction", "exported"};
    m.publisher = "Publisher";
    m.language = "pl";
    must(g.library->conn.execute("UPDATE books SET metadata = ?1 WHERE id = ?2", must(kesta::metadata_json(m)),
                                 book.id));
    g.ids.push_back(book.id);
    g.stored_files.push_back(book.files.front().path);
  }
  if (std::system("command -v calibredb >/dev/null 2>&1") == 0) {
    g.calibre = g.root / "calibre";
    std::string command =
        "QT_QPA_PLATFORM=offscreen calibredb add --duplicates --library-path '" + g.calibre.string() + "'";
    for (const auto& entry : fs::directory_iterator(g.root / "files")) command += " '" + entry.path().string() + "'";
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) g.calibre.clear();
  }
  return g;
}

void BM_ExportBooks(benchmark::State& state) {
  Generated& g = generated();
  int run = 0;
  for (auto _ : state) {
    const fs::path folder = g.root / ("kesta-out-" + std::to_string(run++));
    fs::create_directories(folder);
    const bool counted = timed_after_sync(state, "export_books", [&]() -> std::string {
      std::vector<kesta::BookRecord> books;
      for (std::int64_t id : g.ids) books.push_back(**kesta::book_by_id(*g.library, id));
      if (!kesta::check_export_folder(folder, g.library->folder).ok()) std::abort();
      kesta::ExportReport report = kesta::export_books_into(books, folder);
      if (report.files != static_cast<std::uint64_t>(kBooks) || !report.notes.empty() || !report.problems.empty())
        return "the export did not write every book with its edits";
      return {};
    });
    if (!counted) return;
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
    if (!timed_shell_command(state, "cp+sync", kesta::bench::cp_and_sync_command(g.stored_files, folder))) return;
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
    if (!timed_shell_command(state, "calibredb export",
                             "QT_QPA_PLATFORM=offscreen calibredb export --all --library-path '" + g.calibre.string() +
                                 "' --to-dir '" + folder.string() + "' >/dev/null 2>&1"))
      return;
  }
}
BENCHMARK(BM_CalibredbExport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return kesta::bench::run_benchmarks(argc, argv, [] {
    kesta::bench::print_ratio("export_books / (cp + sync)", "export_books", "cp+sync", "at most 2");
    kesta::bench::print_ratio("calibredb export / export_books", "calibredb export", "export_books", "at least 5");
    if (g_generated) {
      std::error_code ignored;
      g_generated->library.reset();
      fs::remove_all(g_generated->root, ignored);
    }
  });
}
