// What a card's cover costs the program: making its scaled copy from a 1200x1800 JPEG
// (as large as covers imported from real books), serving the kept copy, and serving the
// full cover, through the asset scope as the scheme's pool calls it. Beside each, the
// bytes the web view then decodes. The page's own figures are library_window_bench.sh's.
//
//     build/release/bench/cover_thumbnail_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/platform/asset_scope.h"
#include "app/picture/picture_maker.h"
#include "core/files/read_file.h"

namespace {

namespace fs = std::filesystem;
using kesta::platform::AssetScope;
using kesta::platform::SchemeRequest;
using kesta::platform::SchemeResponse;

struct Library {
  fs::path folder;
  fs::path cover;
  std::string bytes;
  AssetScope scope;

  Library() {
    char name[] = "/tmp/kesta-cover-bench.XXXXXX";
    folder = mkdtemp(name);
    cover = folder / "covers" / "cover.jpg";
    fs::create_directories(cover.parent_path());
    std::string command =
        "convert -size 1200x1800 'gradient:hsl(37,60%,45%)-hsl(157,55%,25%)' -attenuate 0.6 "
        "+noise Gaussian -quality 82 '" +
        cover.string() + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ImageMagick's convert failed\n");
    bytes = kesta::read_whole_file(cover).value_or(std::string());
    (void)scope.allow(folder / "covers", folder / "thumbnails");
  }
  ~Library() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  SchemeResponse get(const std::string& query) const {
    std::string path = cover.string();
    return scope.serve(SchemeRequest{"asset://localhost" + path + query, path, "GET"});
  }
};

Library& library() {
  static Library shared;
  return shared;
}

void BM_MakeScaledCopy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    auto scaled = kesta::picture::make_card_picture(library().bytes, width);
    if (!scaled) {
      state.SkipWithError(std::string(kesta::picture::describe(scaled.error())).c_str());
      return;
    }
    size = scaled->bytes.size();
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["pixels"] = static_cast<double>(width) * width * 3 / 2;
}
BENCHMARK(BM_MakeScaledCopy)->Arg(64)->Arg(192)->Arg(384)->Unit(benchmark::kMillisecond);

void BM_ServeKeptCopy(benchmark::State& state) {
  std::string query = "?width=" + std::to_string(state.range(0));
  SchemeResponse first = library().get(query);  // made and kept once
  for (auto _ : state) {
    SchemeResponse response = library().get(query);
    benchmark::DoNotOptimize(response.body.data());
  }
  state.counters["bytes"] = static_cast<double>(first.body.size());
}
BENCHMARK(BM_ServeKeptCopy)->Arg(192)->Unit(benchmark::kMillisecond);

void BM_ServeFullCover(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    SchemeResponse response = library().get("");
    size = response.body.size();
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["pixels"] = 1200.0 * 1800.0;
}
BENCHMARK(BM_ServeFullCover)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
