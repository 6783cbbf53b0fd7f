// list_books answered as JSON text over a generated library of 50,000 books (and 1,000,
// to see that the cost per book does not grow): the command's body with its library
// job, select_books and the record writer. Beside it, in the same run, the floor: a
// bare SELECT of the same rows (books, then files) stepped through the SQLite C API.
// Goal: the command under 250 ms for 50,000 books and within 3x of the bare SELECT
// (the counter vs_bare_select).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/commands/library_book_json.h"
#include "app/shell/app_state.h"
#include "app/shell/command_registry.h"
#include "app/sync/sync_state.h"
#include "core/db/transaction.h"
#include "core/store/books_reader.h"
#include "core/store/library.h"
#include "core/store/metadata.h"

namespace {

using namespace kesta;
using Clock = std::chrono::steady_clock;

std::string hex64(int i, char salt) {
  char buffer[65];
  std::snprintf(buffer, sizeof buffer, "%c%063x", salt, i);
  return buffer;
}

Metadata make_metadata(int i) {
  Metadata m;
  m.title = "The Book of Things, Volume " + std::to_string(i) + " — “Édition”";
  m.authors = {"Author " + std::to_string(i % 977)};
  if (i % 3 == 0) m.authors.push_back("Co-Author Żółć");
  if (i % 3) m.language = "en";
  m.publisher = "Publisher " + std::to_string(i % 101);
  if (i % 2)
    m.description =
        "A long description with a line break\nand some text that goes on for a while to look like a real "
        "blurb of a real book, with a few more words in it.";
  m.identifiers = {"isbn:978" + std::to_string(1000000000 + i)};
  if (i % 4) {
    m.series = "Series " + std::to_string(i % 50);
    m.series_index = 1.0 + (i % 7) * 0.5;
  }
  m.tags = {"fiction", "tag " + std::to_string(i % 13)};
  m.published = "1965-08-01";
  return m;
}

// A library with `count` books, each with one stored file, a cover path and, for half
// of them, a reading position; behind the application state the commands take.
class GeneratedLibrary {
 public:
  explicit GeneratedLibrary(int count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kesta-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    Library library = std::move(open_library(folder_).value());
    auto filled = db::in_transaction(library.conn, [&]() -> CoreResult<void> {
      for (int i = 0; i < count; ++i) {
        std::string uuid = "123e4567-e89b-42d3-a456-" + std::to_string(100000000000LL + i);
        std::optional<std::string> position;
        if (i % 2) position = position_json({"OEBPS/ch" + std::to_string(i % 30) + ".xhtml", 1234u + i, 0.125});
        TRY(library.conn.execute_cached(
            "INSERT INTO books (uuid, metadata, added_at, starred, status, rating, cover_path, position)"
            " VALUES (?1, ?2, '2024-03-01 12:34:56', ?3, ?4, ?5, ?6, ?7)",
            uuid, TRY(metadata_json(make_metadata(i))), i % 5 == 0, i % 4 ? "reading" : "none",
            i % 6 ? std::optional<int>(i % 6) : std::nullopt, "covers/" + uuid + ".jpg", position));
        std::int64_t id = library.conn.last_insert_rowid();
        std::string sha = hex64(i, 'b');
        TRY(library.conn.execute_cached(
            "INSERT INTO files (book_id, format, protection, path, size, sha256) VALUES (?1, 'epub', 'none', ?2, ?3, ?4)",
            id, "books/" + sha.substr(0, 2) + "/" + sha + ".epub", 1048576 + i, sha));
      }
      return {};
    });
    if (!filled.ok()) std::abort();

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

GeneratedLibrary& library_of(int count) {
  static std::map<int, std::unique_ptr<GeneratedLibrary>> made;
  auto& slot = made[count];
  if (!slot) slot = std::make_unique<GeneratedLibrary>(count);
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

void BM_ListBooksCommand(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  GeneratedLibrary& generated = library_of(count);
  const app::CommandRegistry::Entry& list_books = generated.command("list_books");

  // The floor, measured in this run: the best of five.
  double bare = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(bare_select(generated.library_unlocked().conn.handle()));
    bare = std::min(bare, seconds_of(Clock::now() - start));
  }

  std::size_t answer_bytes = 0;
  double best = 1e9;
  for (auto _ : state) {
    auto start = Clock::now();
    app::CommandCall call("list_books", Json::object(), generated.app());
    app::CommandResult result = list_books.body(call);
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

BENCHMARK(BM_ListBooksCommand)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookRecordWriter)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSelect)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
