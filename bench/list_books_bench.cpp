// list_books answered as JSON text over a generated library of 50,000 and 100,000 books (and 1,000,
// to see that the cost per book does not grow): the command's body with its library
// job, the books read one by one and the record writer. The 100,000 books are listed
// twice: with their metadata as the store writes it, and as sync stores the metadata of
// a book another device changed (its keys in another order). Beside it, in the same run,
// the floor: a bare SELECT of the same rows (books, then files) stepped through the
// SQLite C API.
// Goal: the command under 250 ms for 50,000 books and within 3x of the bare SELECT
// (the counter vs_bare_select). On a machine shared with other work the wall clock
// mostly measures waiting for a processor, so the same figures are also given in the
// thread's processor time (vs_bare_select_cpu).
// Every size is called for the same minimum time, so each figure is the best of several
// calls: one call alone at 100,000 books is the first to fault ~100 MB of fresh memory
// for its answer, which on a busy machine costs more than the whole list and made the
// largest size look slower per book than it is. That first call is kept beside the best
// (first_cpu_ms, first_vs_bare_select_cpu): it is what opening a library pays.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/commands/library_book_json.h"
#include "app/shell/app_state.h"
#include "app/shell/command_registry.h"
#include "app/sync/sync_state.h"
#include "bench/bench_library.h"
#include "core/store/books_reader.h"
#include "core/store/library.h"

namespace {

using namespace kesta;
using Clock = std::chrono::steady_clock;

// A library with `count` books, each with one stored file, a cover path and, for half
// of them, a reading position; behind the application state the commands take.
class GeneratedLibrary {
 public:
  // `synced`: every book's metadata stored as sync stores a book another device changed
  // (its keys in alphabetical order), not in the order the list writes them.
  GeneratedLibrary(int count, bool synced) {
    folder_ = bench::make_temp_folder();
    Library library = std::move(open_library(folder_).value());
    bench::insert_generated_books(library, {.count = count});
    if (synced &&
        !library.conn
             .execute_batch("UPDATE books SET metadata = json_object("
                            "'authors', metadata -> '$.authors', 'description', metadata -> '$.description', "
                            "'identifiers', metadata -> '$.identifiers', 'language', metadata -> '$.language', "
                            "'published', metadata -> '$.published', 'publisher', metadata -> '$.publisher', "
                            "'series', metadata -> '$.series', 'series_index', metadata -> '$.series_index', "
                            "'tags', metadata -> '$.tags', 'title', metadata -> '$.title')")
             .ok())
      std::abort();
    handle_ = std::make_shared<Guarded<Library>>(std::move(library));
    app_.manage(std::make_shared<app::Sync>());
    state_ = std::make_shared<app::AppState>(app_, plugin::MetadataLookup(std::string("unavailable")), handle_);
    app_.manage(state_);
    app::register_all_commands(registry_);
  }
  ~GeneratedLibrary() {
    app_.release_states();
    state_.reset();
    handle_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const app::CommandRegistry::Entry& command(std::string_view name) const { return *registry_.find(name); }
  const app::AppHandle& app() const { return app_; }
  Library& library_unlocked() { return **handle_->lock(); }  // only between runs

 private:
  std::filesystem::path folder_;
  app::AppHandle app_;
  app::LibraryHandle handle_;
  std::shared_ptr<app::AppState> state_;
  app::CommandRegistry registry_;
};

GeneratedLibrary& library_of(int count, bool synced = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<GeneratedLibrary>> made;
  auto& slot = made[{count, synced}];
  if (!slot) slot = std::make_unique<GeneratedLibrary>(count, synced);
  return *slot;
}

// The floor: the same rows and columns as the list reads, stepped and touched, nothing
// more. Answers the bytes read so the work cannot be dropped.
std::size_t bare_select(sqlite3* db) {
  std::size_t bytes = 0;
  const char* queries[] = {
      "SELECT id, format, protection, path, size, sha256, book_id FROM files ORDER BY id",
      "SELECT id, uuid, metadata, added_at, starred, status, rating, cover_path, position FROM books ORDER BY id",
  };
  for (const char* sql : queries) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
          bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
        } else if (const unsigned char* text = sqlite3_column_text(stmt, c)) {
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)) + text[0];
        }
      }
    }
    sqlite3_finalize(stmt);
  }
  return bytes;
}

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time this thread has used, in seconds.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_ListBooksCommand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool synced = state.range(1) != 0;
  GeneratedLibrary& generated = library_of(count, synced);
  const app::CommandRegistry::Entry& list_books = generated.command("list_books");

  // The floor, measured in this run: the best of five.
  double bare = 1e9, bare_cpu = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    double start_cpu = thread_seconds();
    benchmark::DoNotOptimize(bare_select(generated.library_unlocked().conn.handle()));
    bare_cpu = std::min(bare_cpu, thread_seconds() - start_cpu);
    bare = std::min(bare, seconds_of(Clock::now() - start));
  }

  std::size_t answer_bytes = 0;
  double best = 1e9, best_cpu = 1e9;
  // The first call at this size in this process (the library may run this function more
  // than once while it settles the number of iterations).
  static std::map<std::pair<int, bool>, double> first_calls;
  for (auto _ : state) {
    auto start = Clock::now();
    double start_cpu = thread_seconds();
    app::CommandCall call("list_books", Json::object(), generated.app());
    app::CommandResult result = list_books.body(call);
    double used_cpu = thread_seconds() - start_cpu;
    first_calls.try_emplace(std::pair(count, synced), used_cpu);
    best_cpu = std::min(best_cpu, used_cpu);
    best = std::min(best, seconds_of(Clock::now() - start));
    if (!result.ok() || !result->json_text) {
      state.SkipWithError(result.ok() ? "no JSON text" : result.error().c_str());
      return;
    }
    answer_bytes = result->json_text->size();
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["answer_MB"] = static_cast<double>(answer_bytes) / 1e6;
  state.counters["bare_select_ms"] = bare * 1e3;
  state.counters["best_ms"] = best * 1e3;
  state.counters["vs_bare_select"] = best / bare;
  state.counters["bare_select_cpu_ms"] = bare_cpu * 1e3;
  state.counters["best_cpu_ms"] = best_cpu * 1e3;
  state.counters["vs_bare_select_cpu"] = best_cpu / bare_cpu;
  state.counters["first_cpu_ms"] = first_calls[{count, synced}] * 1e3;
  state.counters["first_vs_bare_select_cpu"] = first_calls[{count, synced}] / bare_cpu;
}

// The writer alone, on books read once: how much of the command is the JSON text.
void BM_BookRecordWriter(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto books = select_books(library_of(count).library_unlocked(), Filter{});
  if (!books.ok()) {
    state.SkipWithError(books.error().display().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(app::books_to_json(*books));
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_BareSelect(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  sqlite3* db = library_of(count).library_unlocked().conn.handle();
  for (auto _ : state) benchmark::DoNotOptimize(bare_select(db));
  state.SetItemsProcessed(state.iterations() * count);
}

// One book by id, the command's body alone (what the bridge benchmark's get_book runs on
// the pool), across the books of a small library.
void BM_GetBookCommand(benchmark::State& state) {
  GeneratedLibrary& generated = library_of(1000);
  const app::CommandRegistry::Entry& get_book = generated.command("get_book");
  std::int64_t id = 1;
  for (auto _ : state) {
    app::CommandCall call("get_book", Json::object({{"id", id}}), generated.app());
    app::CommandResult result = get_book.body(call);
    if (!result.ok() || !result->json_text) {
      state.SkipWithError(result.ok() ? "no JSON text" : result.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
    id = id % 1000 + 1;
  }
}
BENCHMARK(BM_GetBookCommand)->Unit(benchmark::kMicrosecond);

// The second argument: 1 for the library whose metadata sync stored.
BENCHMARK(BM_ListBooksCommand)
    ->Args({1000, 0})
    ->Args({50000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookRecordWriter)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSelect)->Arg(1000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
