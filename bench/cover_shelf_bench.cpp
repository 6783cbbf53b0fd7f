// The first shelf of a library whose thumbnails are not made yet: 300 books with ordinary
// covers (half 1200x1800 JPEGs as books carry them, half 800x1200 PNGs), each asked for at
// a card's width through the asset scope as the web view asks, from as many threads at
// once as the argument says (the scheme's pool answers every request on a thread of its
// own). Every iteration starts from an empty thumbnails folder. The figure is the time
// until the last card's picture is made; "per_cover" is that over the 300, and
// "cpu_per_cover" the processor time (user and system) of this process and of the
// children it waited for, over the 300: on a busy machine the time depends on the share
// of the processors the work gets, the processor time far less.
//
//     build/release/bench/cover_shelf_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/asset_scope.h"
#include "core/files/read_file.h"

namespace {

namespace fs = std::filesystem;
using kesta::platform::AssetScope;
using kesta::platform::SchemeRequest;
using kesta::platform::SchemeResponse;

constexpr int kBooks = 300;
constexpr int kDistinctPictures = 10;  // of each kind; the books' bytes still all differ

struct Shelf {
  fs::path folder;
  std::vector<fs::path> covers;

  Shelf() {
    char name[] = "/tmp/kesta-shelf-bench.XXXXXX";
    folder = mkdtemp(name);
    fs::create_directories(folder / "covers");
    std::vector<std::string> pictures;
    for (int i = 0; i < kDistinctPictures * 2; ++i) {
      const bool jpeg = i % 2 == 0;
      fs::path made = folder / ("made-" + std::to_string(i) + (jpeg ? ".jpg" : ".png"));
      // Gradients under noise, as a scanned or painted cover compresses.
      std::string command = std::string("convert -size ") + (jpeg ? "1200x1800" : "800x1200") + " 'gradient:hsl(" +
                            std::to_string(17 * i) + ",60%,45%)-hsl(" + std::to_string(17 * i + 120) +
                            ",55%,25%)' -attenuate 0.3 +noise Gaussian " + (jpeg ? "-quality 82 " : "-depth 8 ") + "'" +
                            made.string() + "'";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ImageMagick's convert failed\n");
      pictures.push_back(kesta::read_whole_file(made).value_or(std::string()));
    }
    for (int book = 0; book < kBooks; ++book) {
      const std::string& picture = pictures[static_cast<std::size_t>(book) % pictures.size()];
      fs::path cover = folder / "covers" / ("book-" + std::to_string(book) + (book % 2 == 0 ? ".jpg" : ".png"));
      // Bytes after the picture's end make each book's cover another content, decoded alike.
      std::ofstream(cover, std::ios::binary) << picture << "book " << book;
      covers.push_back(cover);
    }
  }
  ~Shelf() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

double processor_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

Shelf& shelf() {
  static Shelf shared;
  return shared;
}

void BM_FirstShelfCold(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const fs::path thumbnails = shelf().folder / "thumbnails";
  int failed = 0;
  double processor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(thumbnails, ignored);
    auto scope = std::make_unique<AssetScope>();
    (void)scope->allow(shelf().folder / "covers", thumbnails);
    const double began = processor_seconds();
    state.ResumeTiming();
    std::atomic<int> next{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t) {
      askers.emplace_back([&] {
        for (int book = next++; book < kBooks; book = next++) {
          std::string path = shelf().covers[static_cast<std::size_t>(book)].string();
          SchemeResponse answer = scope->serve(SchemeRequest{"asset://localhost" + path + "?width=192", path, "GET"});
          if (answer.status != 200) ++refused;
        }
      });
    }
    for (std::thread& asker : askers) asker.join();
    processor += processor_seconds() - began;
    failed += refused.load();
  }
  if (failed > 0) state.SkipWithError("some covers were refused");
  state.counters["per_cover"] =
      benchmark::Counter(static_cast<double>(kBooks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["cpu_per_cover"] = processor / (static_cast<double>(kBooks) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FirstShelfCold)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
