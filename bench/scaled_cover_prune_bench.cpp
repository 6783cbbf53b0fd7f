// Pruning scaled covers in a library of 50,000 books, each with its own cover and a kept
// copy of it at the cards' width, beside 5,000 copies of covers no book names: the
// first pruning (every cover read once for its SHA-256), a later one (the SHA-256s
// cached, the covers only looked at), and how long a later one holds the library, each
// beside opening the same library (the floor: the pruning runs in the background after
// it). Goal: a later pruning holds the library for less time than the opening takes (a
// command of the page waits at most that once); the prunings themselves run in the
// background and are reported. The ratios are printed after the benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/bench_library.h"
#include "bench/bench_timing.h"
#include "core/crypto/sha256.h"
#include "core/files/thumbnail_cache.h"
#include "core/store/scaled_covers.h"

namespace {
namespace fs = std::filesystem;
using kesta::bench::record;
using kesta::bench::seconds_since;

constexpr int kBooks = 50'000;
constexpr int kOrphans = 5'000;

struct Generated {
  fs::path root;
  std::optional<kesta::Library> library;
};

std::optional<Generated> g_generated;

void write_file(const fs::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

// A cover-sized stand-in image of a few kilobytes, different for every book.
std::string cover_bytes(int i) { return "\xFF\xD8\xFF\xE0 cover " + std::to_string(i) + std::string(4000, 'c'); }

// The copies of covers no book names, written long ago, made again before each pruning.
void plant_orphans(const kesta::ThumbnailCache& cache) {
  for (int i = 0; i < kOrphans; ++i) {
    const std::string sha = kesta::bench::hex64(i, 'f');
    if (!cache.keep(sha, 192, kesta::Thumbnail{"orphan", "image/jpeg"}).ok()) std::abort();
    fs::last_write_time(cache.path_of(sha, 192), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

Generated& generated() {
  if (g_generated) return *g_generated;
  Generated made;
  made.root = kesta::bench::make_temp_folder();
  const fs::path folder = made.root / "kesta";
  fs::create_directories(folder / "covers");
  made.library.emplace(*kesta::open_library(folder));
  kesta::bench::insert_generated_books(*made.library, {.count = kBooks});
  const kesta::ThumbnailCache cache(folder / kesta::kThumbnailFolderName);
  for (int i = 0; i < kBooks; ++i) {
    const std::string uuid = "123e4567-e89b-42d3-a456-" + std::to_string(100000000000LL + i);
    const std::string bytes = cover_bytes(i);
    write_file(folder / "covers" / (uuid + ".jpg"), bytes);
    if (!cache.keep(kesta::sha256_hex(bytes), 192, kesta::Thumbnail{"copy", "image/jpeg"}).ok()) std::abort();
  }
  g_generated = std::move(made);
  std::system("sync");
  return *g_generated;
}

fs::path library_folder() { return generated().root / "kesta"; }

kesta::WithLibrary with_library(double* held) {
  return [held](const kesta::LibraryStep& step) -> kesta::CoreResult<void> {
    const auto start = std::chrono::steady_clock::now();
    auto result = step(*generated().library);
    if (held) *held += seconds_since(start);
    return result;
  };
}

// One pruning; its seconds (and the library's hold in `held`), or none when it failed or
// did not remove exactly the planted copies.
std::optional<double> prune_once(double* held) {
  plant_orphans(kesta::ThumbnailCache(library_folder() / kesta::kThumbnailFolderName));
  const auto start = std::chrono::steady_clock::now();
  auto removed = kesta::prune_scaled_covers(with_library(held));
  const double seconds = seconds_since(start);
  if (!removed.ok() || *removed != static_cast<std::size_t>(kOrphans)) return std::nullopt;
  return seconds;
}

void BM_OpenLibrary(benchmark::State& state) {
  generated();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto opened = kesta::open_library(library_folder());
    const double seconds = seconds_since(start);
    if (!opened.ok()) {
      state.SkipWithError("the library did not open");
      return;
    }
    state.SetIterationTime(seconds);
    record("open", seconds);
  }
}
BENCHMARK(BM_OpenLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_FirstPruning(benchmark::State& state) {
  generated();
  for (auto _ : state) {
    state.PauseTiming();
    if (!generated().library->conn.execute("DELETE FROM sync_covers").ok()) std::abort();
    state.ResumeTiming();
    std::optional<double> seconds = prune_once(nullptr);
    if (!seconds) {
      state.SkipWithError("the pruning failed");
      return;
    }
    state.SetIterationTime(*seconds);
    record("first pruning", *seconds);
  }
}
BENCHMARK(BM_FirstPruning)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_LaterPruning(benchmark::State& state) {
  generated();
  for (auto _ : state) {
    double held = 0;
    std::optional<double> seconds = prune_once(&held);
    if (!seconds) {
      state.SkipWithError("the pruning failed");
      return;
    }
    state.SetIterationTime(*seconds);
    record("later pruning", *seconds);
    record("library held", held);
  }
}
BENCHMARK(BM_LaterPruning)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return kesta::bench::run_benchmarks(argc, argv, [] {
    kesta::bench::print_ratio("library held", "open", "later pruning's hold on the library / opening", "below 1");
    kesta::bench::print_ratio("later pruning", "open", "later pruning (in the background) / opening", "reported");
    kesta::bench::print_ratio("first pruning", "open", "first pruning (in the background) / opening", "reported");
    if (g_generated) kesta::bench::remove_generated(g_generated->library, g_generated->root);
  });
}
