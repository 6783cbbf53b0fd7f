// select_books over a generated library of 1,000 and of 50,000 books: the whole list,
// and a list narrowed by a two-word query. The per-book cost (items per second) should
// not grow with the library; the whole list of 50,000 should take under 150 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_library.h"
#include "core/store/books_reader.h"
#include "core/store/library.h"

namespace {

using namespace kesta;

// A library folder with `count` books: most with one file, a cover named by the book,
// half with a reading position; every 50th without a file but with account files.
class GeneratedLibrary {
 public:
  explicit GeneratedLibrary(int count) {
    folder_ = bench::make_temp_folder();
    library_ = std::make_unique<Library>(std::move(open_library(folder_).value()));
    bench::insert_generated_books(*library_, {.count = count, .account_only_every = 50});
  }
  ~GeneratedLibrary() {
    library_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Library& library() { return *library_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<Library> library_;
};

GeneratedLibrary& library_of(int count) {
  static std::map<int, std::unique_ptr<GeneratedLibrary>> made;
  auto& slot = made[count];
  if (!slot) slot = std::make_unique<GeneratedLibrary>(count);
  return *slot;
}

void run(benchmark::State& state, const Filter& filter) {
  const int count = static_cast<int>(state.range(0));
  Library& library = library_of(count).library();
  std::size_t answered = 0;
  for (auto _ : state) {
    auto books = select_books(library, filter);
    if (!books.ok()) {
      state.SkipWithError(books.error().display().c_str());
      return;
    }
    answered = books->size();
    benchmark::DoNotOptimize(books);
    // Releasing the list is the caller's work after it has written the reply.
    state.PauseTiming();
    books = std::vector<BookRecord>();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["answered"] = static_cast<double>(answered);
  auto pages = library.conn.query_value<std::int64_t>("PRAGMA page_count");
  if (pages.ok() && pages->has_value()) state.counters["db_pages"] = static_cast<double>(**pages);
}

void BM_SelectBooksAll(benchmark::State& state) { run(state, {}); }
void BM_SelectBooksQuery(benchmark::State& state) { run(state, {.query = "volume 1 żółć"}); }

BENCHMARK(BM_SelectBooksAll)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectBooksQuery)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
