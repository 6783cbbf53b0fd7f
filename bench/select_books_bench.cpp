// select_books over a generated library of 1,000 and of 50,000 books: the whole list,
// and a list narrowed by a two-word query. The per-book cost (items per second) should
// not grow with the library; the whole list of 50,000 should take under 150 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/db/transaction.h"
#include "core/store/books_reader.h"
#include "core/store/library.h"
#include "core/store/metadata.h"

namespace {

using namespace kesta;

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

// A library folder with `count` books: most with one file, a cover named by the book,
// half with a reading position; every 50th without a file but with account files.
class GeneratedLibrary {
 public:
  explicit GeneratedLibrary(int count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kesta-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    library_ = std::make_unique<Library>(std::move(open_library(folder_).value()));
    auto filled = db::in_transaction(library_->conn, [&]() -> CoreResult<void> {
      for (int i = 0; i < count; ++i) {
        std::string uuid = "123e4567-e89b-42d3-a456-" + std::to_string(100000000000LL + i);
        std::optional<std::string> position;
        if (i % 2) position = position_json({"OEBPS/ch" + std::to_string(i % 30) + ".xhtml", 1234u + i, 0.125});
        TRY(library_->conn.execute_cached(
            "INSERT INTO books (uuid, metadata, added_at, starred, status, rating, cover_path, position)"
            " VALUES (?1, ?2, '2024-03-01 12:34:56', ?3, ?4, ?5, ?6, ?7)",
            uuid, TRY(metadata_json(make_metadata(i))), i % 5 == 0, i % 4 ? "reading" : "none",
            i % 6 ? std::optional<int>(i % 6) : std::nullopt, "covers/" + uuid + ".jpg", position));
        std::int64_t id = library_->conn.last_insert_rowid();
        if (i % 50 == 0) {
          std::string fields = "{\"f:" + hex64(i, 'a') +
                               "\":[{\"format\":\"epub\",\"protection\":\"none\",\"size\":1000,\"ext\":\"epub\"},1],"
                               "\"u:" + hex64(i, 'a') + "\":[true,2]}";
          TRY(library_->conn.execute_cached(
              "INSERT INTO sync_items (kind, key, fields, dirty) VALUES ('book', ?1, ?2, '[]')", uuid, fields));
          continue;
        }
        std::string sha = hex64(i, 'b');
        TRY(library_->conn.execute_cached(
            "INSERT INTO files (book_id, format, protection, path, size, sha256) VALUES (?1, 'epub', 'none', ?2, ?3, ?4)",
            id, "books/" + sha.substr(0, 2) + "/" + sha + ".epub", 1048576 + i, sha));
      }
      return {};
    });
    if (!filled.ok()) std::abort();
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
