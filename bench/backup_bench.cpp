// Backing up a library of 1,000 books of about 1 MB each with the backup's own road
// (collecting under the lock, every file copied into the archive and hashed on the
// way, the manifest, the flush, the read-back check and the rename), beside Info-ZIP's
// `zip -0 -q -r` of the same files followed by `sync`; and restoring that backup into
// an empty library (every file staged, checked, flushed and renamed, one transaction per
// book) beside `unzip -q` of the same archive followed by `sync`. Same run, same disk.
// Goals: backup within 1.5x of zip -0, restore within 2x of unzip. The ratios are
// printed after the benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "bench/bench_library.h"
#include "bench/bench_timing.h"
#include "core/backup/collect_backup.h"
#include "core/backup/restore_backup.h"
#include "core/backup/write_backup.h"
#include "core/crypto/sha256.h"
#include "core/db/transaction.h"
#include "core/store/library.h"
#include "core/store/metadata.h"

namespace {
namespace fs = std::filesystem;
using kesta::bench::record;
using kesta::bench::seconds_since;

constexpr int kBooks = 1000;
constexpr std::size_t kBookSize = 1'000'000;

struct Generated {
  fs::path root;
  std::optional<kesta::Library> library;
  fs::path archive;  // made by the first backup
};

std::optional<Generated> g_generated;

template <class T>
T must(kesta::CoreResult<T> result) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// Books whose files are random bytes (already compressed, as EPUB images are), stored
// under their real SHA-256 the way the library stores imported files.
Generated& generated() {
  if (g_generated) return *g_generated;
  Generated& g = g_generated.emplace();
  g.root = kesta::bench::make_temp_folder();
  fs::create_directories(g.root / "library");
  g.library.emplace(must(kesta::open_library(g.root / "library")));
  kesta::Library& library = *g.library;
  std::mt19937_64 random(7);
  std::string bytes(kBookSize, '\0');
  must(kesta::db::in_transaction(library.conn, [&]() -> kesta::CoreResult<void> {
    for (int i = 0; i < kBooks; ++i) {
      for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
        std::uint64_t word = random();
        std::memcpy(bytes.data() + k, &word, 8);
      }
      const std::string sha = kesta::sha256_hex(bytes);
      const std::string stored = "books/" + sha.substr(0, 2) + "/" + sha + ".epub";
      fs::create_directories((g.root / "library" / stored).parent_path());
      std::FILE* file = std::fopen((g.root / "library" / stored).c_str(), "wb");
      if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
      std::fclose(file);
      kesta::Metadata metadata;
      metadata.title = "Book " + std::to_string(i);
      metadata.authors = {"Author " + std::to_string(i % 97)};
      const std::string uuid =
          "00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i);
      TRY(library.conn.execute("INSERT INTO books (uuid, metadata, added_at) VALUES (?1, ?2, '2024-01-01 00:00:00')",
                               uuid, TRY(kesta::metadata_json(metadata))));
      TRY(library.conn.execute(
          "INSERT INTO files (book_id, format, protection, path, size, sha256) VALUES (?1, 'epub', 'none', ?2, ?3, ?4)",
          library.conn.last_insert_rowid(), stored, static_cast<std::int64_t>(bytes.size()), sha));
    }
    return {};
  }));
  return g;
}

void BM_BackUpLibrary(benchmark::State& state) {
  Generated& g = generated();
  int run = 0;
  for (auto _ : state) {
    const fs::path dest = g.root / ("backup-" + std::to_string(run++) + ".zip");
    std::system("sync");
    const auto start = std::chrono::steady_clock::now();
    kesta::CollectedBackup collected = must(kesta::collect_backup(*g.library, kesta::Json::object()));
    kesta::BackupReport report = must(kesta::write_backup_archive(std::move(collected), dest, {}));
    const double seconds = seconds_since(start);
    if (report.books != static_cast<std::uint64_t>(kBooks) || !report.problems.empty()) {
      state.SkipWithError("the backup left books out");
      return;
    }
    state.SetIterationTime(seconds);
    record("back_up_library", seconds);
    if (g.archive.empty()) {
      g.archive = dest;
    } else {
      fs::remove(dest);
    }
  }
}
BENCHMARK(BM_BackUpLibrary)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_ZipStored(benchmark::State& state) {
  Generated& g = generated();
  auto dest = [&](int run) { return g.root / ("zip-" + std::to_string(run) + ".zip"); };
  kesta::bench::time_shell_runs(
      state, "zip -0",
      [&](int run) {
        return "cd '" + (g.root / "library").string() + "' && zip -0 -q -r '" + dest(run).string() + "' books && sync";
      },
      [&](int run) { fs::remove(dest(run)); });
}
BENCHMARK(BM_ZipStored)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_RestoreLibrary(benchmark::State& state) {
  Generated& g = generated();
  if (g.archive.empty()) {
    state.SkipWithError("no backup was made");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    const fs::path folder = g.root / ("restored-" + std::to_string(run++));
    fs::create_directories(folder);
    std::optional<kesta::Library> target(must(kesta::open_library(folder)));
    std::system("sync");
    const auto start = std::chrono::steady_clock::now();
    kesta::RestoreReport report = must(kesta::restore_library(*target, g.archive, 0, {}));
    const double seconds = seconds_since(start);
    if (report.added != static_cast<std::uint64_t>(kBooks) || !report.problems.empty()) {
      state.SkipWithError("the restore left books out");
      return;
    }
    state.SetIterationTime(seconds);
    record("restore_library", seconds);
    target.reset();
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_RestoreLibrary)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_Unzip(benchmark::State& state) {
  Generated& g = generated();
  if (g.archive.empty()) {
    state.SkipWithError("no backup was made");
    return;
  }
  auto folder = [&](int run) { return g.root / ("unzipped-" + std::to_string(run)); };
  kesta::bench::time_shell_runs(
      state, "unzip",
      [&](int run) {
        fs::create_directories(folder(run));
        return "unzip -q '" + g.archive.string() + "' -d '" + folder(run).string() + "' && sync";
      },
      [&](int run) { fs::remove_all(folder(run)); });
}
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return kesta::bench::run_benchmarks(argc, argv, [] {
    kesta::bench::print_ratio("back_up_library", "zip -0", "back_up_library / (zip -0 + sync)", "at most 1.5");
    kesta::bench::print_ratio("restore_library", "unzip", "restore_library / (unzip + sync)", "at most 2");
    if (g_generated) kesta::bench::remove_generated(g_generated->library, g_generated->root);
  });
}
