// The compact JSON writer over a list of 50,000 books shaped like the book record the
// page receives, beside nlohmann's own dump of the same tree for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/json.h"

namespace {

// Times two ways of turning one large JSON tree into text. Each book's fields follow from its
// index through remainders, which mixes nulls, numbers, nested objects and repeated values in a
// fixed pattern. The whole list is built once, before either timed loop starts, and both loops
// only read it. Each iteration writes to a new string, so memory growth is part of the cost, and
// the byte count allows the output sizes to be compared.
kesta::Json make_book(int i) {
  using kesta::Json;
  Json metadata = Json::object();
  // Holds multi-byte UTF-8 characters and quotes that need escaping, so the writers cannot just
  // copy plain ASCII.
  metadata["title"] = "The Book of Things, Volume " + std::to_string(i) + " — “Édition” \"quoted\"";
  metadata["authors"] = Json::array({"Author " + std::to_string(i % 977), "Co-Author Żółć"});
  metadata["language"] = i % 3 ? Json("en") : Json(nullptr);
  metadata["publisher"] = "Publisher " + std::to_string(i % 101);
  metadata["description"] = i % 2 ? Json(
                                        "A long description\twith a tab, a line break\nand some text that goes on "
                                        "for a while to look like a real blurb of a real book.")
                                  : Json(nullptr);
  metadata["identifiers"] = Json::array({"isbn:978" + std::to_string(1000000000 + i)});
  metadata["series"] = i % 4 ? Json("Series " + std::to_string(i % 50)) : Json(nullptr);
  // Uses the same i % 4 test as the series, so both are null together. Index 5 gives 1.0 + 5 * 0.5
  // = 3.5.
  metadata["series_index"] = i % 4 ? Json(1.0 + (i % 7) * 0.5) : Json(nullptr);
  metadata["tags"] = Json::array({"fiction", "tag " + std::to_string(i % 13)});
  metadata["published"] = "1965-08-01";

  Json book = Json::object();
  book["id"] = i + 1;
  // The large base keeps the last group at 12 digits for every index.
  book["uuid"] = "123e4567-e89b-42d3-a456-" + std::to_string(100000000000LL + i);
  book["metadata"] = std::move(metadata);
  book["added_at"] = "2024-03-01 12:34:56";
  book["starred"] = i % 5 == 0;
  book["status"] = "reading";
  // Every sixth book has no rating, and the others get 1 to 5.
  book["rating"] = i % 6 ? Json(i % 6) : Json(nullptr);
  book["cover_path"] = "/home/reader/Kesta/covers/123e4567-e89b-42d3-a456-" + std::to_string(i) + ".jpg";
  book["position"] = i % 2 ? Json{{"chapter", "OEBPS/ch" + std::to_string(i % 30) + ".xhtml"},
                                  {"offset", 1234 + i},
                                  {"progress", 0.123456789 * (i % 8)}}
                           : Json(nullptr);
  Json file = Json::object();
  file["id"] = i + 1;
  file["format"] = "epub";
  file["protection"] = "none";
  file["path"] = "/home/reader/Kesta/books/ab/abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567.epub";
  file["size"] = 1048576 + i;
  file["sha256"] = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  book["files"] = Json::array({std::move(file)});
  book["elsewhere"] = Json::array();
  return book;
}

const kesta::Json& books() {
  static const kesta::Json list = [] {
    kesta::Json all = kesta::Json::array();
    for (int i = 0; i < 50000; ++i) all.push_back(make_book(i));
    return all;
  }();
  return list;
}

void BM_WriteJson50kBooks(benchmark::State& state) {
  const kesta::Json& list = books();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    // Far smaller than the output, so the string still has to grow inside the timed loop.
    out.reserve(128);
    kesta::write_json(list, out);
    bytes = out.size();
    // Keeps the compiler from dropping the work as unused.
    benchmark::DoNotOptimize(out.data());
  }
  // The tree never changes, so the size from the last iteration holds for each of them.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteJson50kBooks)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump50kBooks(benchmark::State& state) {
  const kesta::Json& list = books();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = list.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NlohmannDump50kBooks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
